/*
 * Classifies the elements of a body in two steps: first each element by itself, then the control
 * chains among them, whose members all receive one common lead and trail. A control tag with a
 * body is classified by calling `classify_layout` on that body and reading the edges of the
 * result, so the call depth follows the nesting of control tags and nothing is remembered between
 * calls. `body_mode` is independent of this and looks at the name alone.
 */
#include "template_format/layout_shim.h"
#include <algorithm>
#include "common/ascii.h"
namespace zelvo::template_format {
namespace {
constexpr std::string_view kBlock[] = {"address","article","aside","blockquote","body","caption","colgroup","dd","details","dialog","dir","div","dl","dt","fieldset","figcaption","figure","footer","form","h1","h2","h3","h4","h5","h6","head","header","hgroup","hr","html","li","main","menu","nav","ol","p","pre","script","search","section","style","summary","table","tbody","td","tfoot","th","thead","tr","ul"};
bool is_block(std::string_view n){ for(auto b:kBlock) if(ascii::iequals(n,b)) return true; return false; }
bool ws(char c){return c=='\t'||c=='\n'||c=='\f'||c=='\r'||c==' ';}
ControlTag ctl(std::string_view n){ if(n=="z-if")return ControlTag::If; if(n=="z-elif")return ControlTag::Elif; if(n=="z-else")return ControlTag::Else; if(n=="z-for")return ControlTag::For; if(n=="z-empty")return ControlTag::Empty; return ControlTag::None;}
}
BodyMode body_mode(std::string_view n){
  // The verbatim names are tested first because `pre`, `style` and `script` are also in `kBlock`
  // and would otherwise become block containers.
  for(auto v:{"pre","style","script","textarea"}) if(ascii::iequals(n,v)) return BodyMode::Verbatim;
  if(n=="z-raw") return BodyMode::Verbatim;
  for(auto v:{"z-if","z-elif","z-else","z-for","z-empty","z-fill"}) if(n==v) return BodyMode::BlockContainer;
  if(is_block(n)||ascii::iequals(n,"select")||ascii::iequals(n,"optgroup")) return BodyMode::BlockContainer;
  return BodyMode::InlineContainer;
}
std::vector<ElementLayout> classify_layout(const std::vector<ast::TemplateElement>& els, std::optional<std::string_view> P){
  std::vector<ElementLayout> out;
  for(const auto& e: els){
    ElementLayout l;
    if(const ast::Text* t=ast::payload<ast::Text>(e)){
      std::string_view s=t->token.content;
      // `all_of` is true for empty text, so that is ignorable as well. Comments are caught here,
      // before the `<!` test below could make them blocks.
      if(std::all_of(s.begin(),s.end(),ws)||(s.size()>=4&&s.substr(0,4)=="<!--"&&s.substr(s.size()-3)=="-->")){l.lead=FlowKind::Ignorable;l.trail=FlowKind::Block;}
      else if(!P&&s.size()>1&&(s.substr(0,2)=="<!"||s.substr(0,2)=="<?")&&s.back()=='>'){l.lead=l.trail=FlowKind::Block;}
    } else if(const ast::Node* n=ast::node_of(e)){
      const auto& tag=std::visit([](const auto& v)->const ast::HtmlStartTag&{return v.start_tag;},*n);
      std::string_view name=tag.name.content;
      l.control=ctl(name); l.tag_form=l.control!=ControlTag::None;
      // Condition attributes are searched before loop attributes, so an element with both `z-for`
      // and `z-if` is an If in either order.
      if(l.control==ControlTag::None){ for(const auto& a:tag.attrs){std::string_view k=a.key.content; if(k=="z-if"||k=="z-elif"||k=="z-else"){l.control=ctl(k);break;}}
        if(l.control==ControlTag::None) for(const auto& a:tag.attrs){std::string_view k=a.key.content; if(k=="z-for"||k=="z-empty"){l.control=ctl(k);break;}}}
      if(l.tag_form){
        if(auto* wb=std::get_if<ast::NodeWithBody>(n)){
          // The control tag becomes the parent, so an `option` inside `<select><z-if>` is not
          // treated as a child of `select`. The inner chains are already resolved in the result.
          auto inner=classify_layout(wb->body.elements,name);
          std::optional<FlowKind> lead,trail;
          for(auto& x:inner) if(x.lead!=FlowKind::Ignorable){lead=x.lead;break;}
          // Searched from the end, past elements that are ignorable on either side; a body of
          // blanks alone finds nothing and is reported as {Ignorable, Block}.
          for(auto it=inner.rbegin();it!=inner.rend();++it) if(it->lead!=FlowKind::Ignorable&&it->trail!=FlowKind::Ignorable){trail=it->trail;break;}
          if(!lead||!trail){l.lead=FlowKind::Ignorable;l.trail=FlowKind::Block;} else {l.lead=*lead;l.trail=*trail;}
        } else {l.lead=FlowKind::Ignorable;l.trail=FlowKind::Control;}
      } else {
        bool blk=is_block(name)||(P&&ascii::iequals(*P,"select")&&(ascii::iequals(name,"option")||ascii::iequals(name,"optgroup")))||(P&&ascii::iequals(*P,"optgroup")&&ascii::iequals(name,"option"));
        l.lead=l.trail=blk?FlowKind::Block:FlowKind::Inline;
        // A looped condition is marked Ignorable, which keeps the chain it belongs to from being a
        // block.
        if(l.control==ControlTag::If||l.control==ControlTag::Elif||l.control==ControlTag::Else) for(const auto& a:tag.attrs){std::string_view k=a.key.content; if(k=="z-for"||k=="z-empty"){l.lead=FlowKind::Ignorable;break;}}
      }
    }
    out.push_back(l);
  }
  // chains
  std::vector<std::size_t> kept; for(std::size_t i=0;i<out.size();++i) if(!(out[i].lead==FlowKind::Ignorable&&out[i].control==ControlTag::None)) kept.push_back(i);
  for(std::size_t k=0;k<kept.size();){
    auto c=out[kept[k]].control; std::vector<std::size_t> chain{kept[k]}; bool closed=false; std::size_t j=k+1;
    if(c==ControlTag::If){ while(j<kept.size()&&(out[kept[j]].control==ControlTag::Elif||out[kept[j]].control==ControlTag::Else)){chain.push_back(kept[j]); if(out[kept[j]].control==ControlTag::Else){closed=true;++j;break;} ++j;} }
    else if(c==ControlTag::For){ if(j<kept.size()&&out[kept[j]].control==ControlTag::Empty){chain.push_back(kept[j]);closed=true;++j;} }
    else {++k;continue;}
    // The trail of an ignorable member is replaced, since an empty branch carries a Block trail
    // that must not count.
    std::vector<FlowKind> leads,trails; for(auto m:chain){leads.push_back(out[m].lead); trails.push_back(out[m].lead==FlowKind::Ignorable?FlowKind::Ignorable:out[m].trail);}
    // Stands for the missing last branch: one Ignorable entry makes both `all_of` tests fail, so
    // `<div z-if>` without an else is inline.
    if(!closed){leads.push_back(FlowKind::Ignorable);trails.push_back(FlowKind::Ignorable);}
    bool lb=std::all_of(leads.begin(),leads.end(),[](FlowKind f){return f==FlowKind::Block;});
    bool tb=std::all_of(trails.begin(),trails.end(),[](FlowKind f){return f==FlowKind::Block;});
    for(auto m:chain){out[m].lead=lb?FlowKind::Block:FlowKind::Inline; out[m].trail=tb?FlowKind::Block:FlowKind::Inline;}
    // `j` is already past the last member, so no element is put in two chains.
    k=j;
  }
  return out;
}
}
