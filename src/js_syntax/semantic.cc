/*
 * Builds the scopes, symbols and references of a parsed module and reports redeclarations and
 * undefined exports. analyze prepares the working tables and runs an Analyzer, whose walk opens
 * scopes, declares names and puts each reference on a pending list. References are bound to
 * symbols only when a scope closes, so a use may come before its declaration; what a scope cannot
 * bind is left for the enclosing one. After the module scope has closed, finish groups the
 * leftovers by name and indexes the bound references by symbol. The first error stops the walk,
 * and a SemanticScratch can carry memory from one analysis to the next.
 */
#include "js_syntax/semantic.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "js_syntax/visit.h"

namespace zelvo::js {

namespace {

// What a name is in one scope, for the redeclaration checks.
enum NameFlags : std::uint8_t {
  kLexical = 1,      // let, const, class, import, block-level function, catch parameter
  kVarHere = 2,      // var declared in this scope or hoisted through it
  kFunctionVar = 4,  // function declared at the top of a function body
  kParam = 8,
  // Set beside kLexical, so that `catch (e) { var e; }` is allowed while `catch ({e}) { var e; }`
  // is not.
  kSimpleCatch = 16,  // the single identifier parameter of a catch clause
};

// A name in a scope: the scope number and the interned name number.
using NameKey = std::uint64_t;

// An entry can exist without a symbol: in `{ var a; }` the block's entry for `a` gets only
// kVarHere, and the symbol belongs to the scope where the var lands. Finding an entry therefore
// does not prove that the scope declares the name.
struct NameEntry {
  std::uint32_t symbol = kNoId;
  std::uint8_t flags = 0;
};

// Empties an open-addressing table for `want` slots (a power of two). Its
// memory is kept unless it is far larger than that, so that a small text
// after a large one does not pay for clearing the large one's table.
template <class Slot>
void reset_slots(std::vector<Slot>& slots, std::size_t want) {
  // With want = 16 a table of 64 slots is kept and one of 128 is replaced. A table smaller than
  // `want` is also kept as it is and grows when names are inserted.
  if (slots.size() > 4 * want) {
    std::vector<Slot>(want).swap(slots);
  } else {
    std::fill(slots.begin(), slots.end(), Slot{});
  }
}

// Open addressing with linear probing over a power-of-two table; entries are
// never removed. References to entries stay valid until the next insertion.
class NameTable {
 public:
  NameTable() : slots_(16) {}

  // Empties the table for about `expected` names.
  void reset(std::size_t expected) {
    reset_slots(slots_, slots_for(expected));
    size_ = 0;
  }
  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  // The probe ends because at least half of the slots are free. Returns null for an unknown key
  // and inserts nothing, so references to entries stay valid across it.
  NameEntry* find(NameKey k) {
    for (std::size_t i = hash(k) & mask();; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == k) return &s.entry;
    }
  }

  NameEntry& operator[](NameKey k) {
    // Inserts a blank entry for an unknown key. With 16 slots, the call after the eighth entry
    // doubles the table. The test comes before the search, so even a call with a known key can
    // move the entries and invalidate references to them.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = hash(k) & mask();; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = k;
        ++size_;
        return s.entry;
      }
      if (s.key == k) return s.entry;
    }
  }

 private:
  struct Slot {
    NameKey key = 0;
    NameEntry entry;
    bool used = false;
  };
  // The scope number sits in the upper 32 bits of the key while the mask keeps only low bits, so
  // the upper half has to be folded down for it to affect the slot.
  static std::size_t hash(NameKey k) {
    k ^= k >> 29;
    k *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(k ^ (k >> 32));
  }
  std::size_t mask() const { return slots_.size() - 1; }
  static std::size_t slots_for(std::size_t entries) {
    std::size_t n = 16;
    while (n < 2 * entries) n *= 2;
    return n;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    // Reinsertion counts the entries again. It cannot trigger another growth, since the old
    // entries fill at most a quarter of the new table.
    size_ = 0;
    for (Slot& s : old)
      if (s.used) (*this)[s.key] = s.entry;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Numbers names by their text.
class Interner {
 public:
  Interner() : slots_(32) {}

  // Forgets every name, keeping the table's memory as NameTable::reset does.
  void reset(std::size_t expected) {
    std::size_t want = 32;
    while (want < 2 * expected) want *= 2;
    reset_slots(slots_, want);
    count_ = 0;
  }
  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  // An FNV-1a hash picks the first slot and is stored to spare most text comparisons. The table
  // keeps a view of the name, not a copy, so the text must stay alive until the next reset.
  std::uint32_t operator()(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.id == kNoId) {
        s = {name, h, count_++};
        // Growing moves the slots and leaves `s` dangling, which is why the new number is taken
        // from count_ below.
        if (count_ * 2 > slots_.size()) grow();
        return count_ - 1;
      }
      if (s.hash == h && s.name == name) return s.id;
    }
  }

  // The number of names: ids run from 0 to size() - 1.
  std::uint32_t size() const { return count_; }

 private:
  struct Slot {
    std::string_view name;
    std::uint32_t hash = 0;
    std::uint32_t id = kNoId;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    // The names are known to be distinct, so only a free slot is sought, from the stored hash. The
    // numbers do not change, and keys built from them stay valid.
    for (const Slot& s : old) {
      if (s.id == kNoId) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].id != kNoId) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::uint32_t count_ = 0;
};

// The mode decides whether a name in a pattern is declared and how many write references it
// receives.
enum class PatternMode : std::uint8_t {
  Declare,      // a variable declaration (with or without an initialiser)
  Parameter,
  Catch,
  Assign,       // destructuring assignment and for-in/of targets
  ForDeclared,  // the names of a for-in/of declaration, written by each iteration
};

}  // namespace

// The analyser's working tables, kept by a SemanticScratch between analyses.
struct SemanticScratch::Tables {
  NameTable names;
  Interner interned;
  std::vector<std::uint32_t> ref_names;      // interned name of each reference
  std::vector<std::uint32_t> scope_symbols;  // symbols declared in each scope
  // Indexes of the references not yet bound to a symbol, in the order in which they were made.
  std::vector<std::uint32_t> pending;
  // For each open scope, the length of `pending` when it was opened.
  std::vector<std::size_t> marks;
  // Indexes of the references made by export specifiers, checked once the module scope has closed.
  std::vector<std::uint32_t> exports;
  std::vector<std::uint32_t> group;  // finish(): the unresolved group of each name
  std::vector<std::uint32_t> fill;   // finish(): the next free slot of each symbol

  // Emptied for a text of `size` bytes (hash tables sized for its names).
  void reset(std::size_t size) {
    // For 3200 bytes this expects 200 names in scopes and 100 distinct texts, which gives 512 and
    // 256 slots.
    names.reset(size / 16);
    interned.reset(size / 32);
    for (auto* v : {&ref_names, &scope_symbols, &pending, &exports, &group, &fill}) v->clear();
    marks.clear();
  }

  std::size_t bytes() const {
    std::size_t n = names.bytes() + interned.bytes() + marks.capacity() * sizeof(std::size_t);
    for (const auto* v : {&ref_names, &scope_symbols, &pending, &exports, &group, &fill}) {
      n += v->capacity() * sizeof(std::uint32_t);
    }
    return n;
  }
};

// Serves a single run: failed_ is never cleared. It works directly on the model and tables passed
// in, which must outlive it.
class Analyzer {
 public:
  Analyzer(SemanticModel& m, SemanticScratch::Tables& t)
      : m_(m),
        names_(t.names),
        interned_(t.interned),
        ref_names_(t.ref_names),
        scope_symbols_(t.scope_symbols),
        pending_(t.pending),
        marks_(t.marks),
        exports_(t.exports),
        group_(t.group),
        fill_(t.fill) {
    // Interned once so that close can recognise `arguments` by number. The tables must be reset
    // before the constructor runs, or this number would be forgotten.
    arguments_name_ = intern("arguments");
  }

  Status run(Program& program) {
    // About one reference per 8 bytes of typical code.
    std::size_t expected = program.range.end / 8;
    m_.references_.reserve(expected);
    ref_names_.reserve(expected);
    pending_.reserve(expected / 2);
    // And about one scope per 64 bytes and one symbol per 32: room for
    // those from the start saves the vectors' first regrowths.
    m_.scopes_.reserve(4 + expected / 8);
    scope_symbols_.reserve(4 + expected / 8);
    marks_.reserve(4 + expected / 8);
    m_.symbols_.reserve(4 + expected / 4);
    open(ScopeKind::Module, &program);
    for (Node* s : program.body) visit(s);
    close();
    if (!failed_) {
      // This has to wait for close, as `export { a }; const a = 1;` is valid. A name that no
      // module declaration supplies is an error here, even if it would otherwise count as a
      // global.
      for (std::uint32_t r : exports_) {
        if (m_.references_[r].symbol == kNoId) {
          Identifier* id = m_.references_[r].identifier;
          error("Export '" + std::string(id->name) + "' is not defined", id->range);
          break;
        }
      }
    }
    if (failed_) return fail(Error::syntax(error_.message).at(error_.range));
    finish();
    return {};
  }

  // Read by analyze after a failed run, with the message and range as first reported.
  ParseError error_;

 private:
  // ---- Scopes ---------------------------------------------------------------

  std::uint32_t intern(std::string_view name) { return interned_(name); }
  // Scope 3 and name 5 give 0x300000005, so the same name in two scopes has two entries.
  static NameKey key(std::uint32_t scope, std::uint32_t name) {
    return (static_cast<std::uint64_t>(scope) << 32) | name;
  }
  NameEntry& entry(std::uint32_t scope, std::string_view name) { return names_[key(scope, intern(name))]; }

  // scopes_ and scope_symbols_ grow together, so a scope's number indexes both. Each call needs a
  // matching close, which restores the parent as the current scope.
  void open(ScopeKind kind, Node* node) {
    std::uint32_t id = static_cast<std::uint32_t>(m_.scopes_.size());
    m_.scopes_.push_back({kind, cur_, node});
    scope_symbols_.push_back(0);
    marks_.push_back(pending_.size());
    cur_ = id;
  }

  // Resolves the references made in the scope and its inner scopes that name
  // its own symbols; the others go on to the enclosing scope.
  void close() {
    std::size_t mark = marks_.back();
    marks_.pop_back();
    const Scope& scope = m_.scopes_[cur_];
    // Parameter defaults do not see the declarations of the body.
    std::uint32_t body_start = scope.kind == ScopeKind::Function ? scope.node->as<Function>().body->range.start : 0;
    // An arrow function has no `arguments` of its own; the name passes outwards to the nearest
    // other function.
    bool has_arguments = scope.kind == ScopeKind::Function && !scope.node->is(NodeKind::ArrowFunction);
    // A scope that declares nothing resolves nothing, `arguments` aside.
    bool empty = scope_symbols_[cur_] == 0;
    // Popping the mark is all that is needed: the references stay in pending_, where they now lie
    // behind the parent's mark.
    if (empty && !has_arguments) {
      cur_ = scope.parent;
      return;
    }
    // Unbound references are moved down in place. `out` never passes `i`, so nothing unread is
    // overwritten and their order is kept.
    std::size_t out = mark;
    for (std::size_t i = mark; i < pending_.size(); ++i) {
      Reference& r = m_.references_[pending_[i]];
      std::uint32_t name = ref_names_[pending_[i]];
      // `empty` was taken before the loop and stays true when an `arguments` symbol is added
      // below, so the shortcut still holds for the other names.
      if (empty && !(has_arguments && name == arguments_name_)) {
        pending_[out++] = pending_[i];
        continue;
      }
      NameEntry* found = names_.find(key(cur_, name));
      std::uint32_t sym = found ? found->symbol : kNoId;
      if (sym != kNoId && r.identifier->range.start < body_start && m_.symbols_[sym].declaration &&
          m_.symbols_[sym].declaration->range.start >= body_start)
        sym = kNoId;
      // The implicit symbol is made at the first use that needs it; later uses find it through
      // names_. It has no declaring identifier, so the body_start test does not concern it.
      if (sym == kNoId && has_arguments && name == arguments_name_) {
        sym = new_symbol("arguments", SymbolKind::ImplicitArguments, nullptr);
        names_[key(cur_, ref_names_[pending_[i]])].symbol = sym;
      }
      if (sym != kNoId) {
        r.symbol = sym;
      } else {
        pending_[out++] = pending_[i];
      }
    }
    pending_.resize(out);
    cur_ = scope.parent;
  }

  // The scopes at which a `var` stops moving outwards.
  bool is_var_scope(ScopeKind k) const {
    return k == ScopeKind::Module || k == ScopeKind::Function || k == ScopeKind::StaticBlock ||
           k == ScopeKind::ClassField;
  }

  // Adds the symbol to the current scope, so a caller declaring elsewhere must switch cur_ first.
  // An identifier keeps its first symbol: a class declaration's name is declared outside and again
  // inside the class, and its node points to the outer symbol.
  std::uint32_t new_symbol(std::string_view name, SymbolKind kind, Identifier* id) {
    std::uint32_t s = static_cast<std::uint32_t>(m_.symbols_.size());
    m_.symbols_.push_back({name, kind, cur_, id});
    scope_symbols_[cur_]++;
    if (id && id->symbol == kNoId) id->symbol = s;
    return s;
  }

  void redeclared(Identifier* id) {
    error("Identifier '" + std::string(id->name) + "' has already been declared", id->range);
  }

  void declare_lexical(Identifier* id, SymbolKind kind) {
    NameEntry& e = entry(cur_, id->name);
    // The flags make the check independent of order: `let a; var a;` fails in declare_var and `var
    // a; let a;` fails here. kParam rejects `function f(a) { let a; }`.
    if (e.flags & (kLexical | kVarHere | kFunctionVar | kParam)) return redeclared(id);
    // A catch block's own declarations may not repeat the catch parameter.
    const Scope& s = m_.scopes_[cur_];
    if (s.kind == ScopeKind::Block && s.parent != kNoId && m_.scopes_[s.parent].kind == ScopeKind::Catch) {
      // Looked up with find because `e` is still in use; an insertion could move the table under
      // it.
      NameEntry* found = names_.find(key(s.parent, intern(id->name)));
      if (found && (found->flags & kLexical)) return redeclared(id);
    }
    e.flags |= kLexical;
    e.symbol = new_symbol(id->name, kind, id);
  }

  // Walks from the current scope out to the one that will own the variable and checks each scope
  // passed. In `{ let a; { var a; } }` the inner block is marked, then the outer one reports the
  // clash.
  void declare_var(Identifier* id, SymbolKind kind) {
    std::uint8_t flag = kind == SymbolKind::Function ? kFunctionVar : kVarHere;
    for (std::uint32_t s = cur_;; s = m_.scopes_[s].parent) {
      NameEntry& e = entry(s, id->name);
      if ((e.flags & kLexical) && !(m_.scopes_[s].kind == ScopeKind::Catch && (e.flags & kSimpleCatch)))
        return redeclared(id);
      if (!is_var_scope(m_.scopes_[s].kind)) {
        // The mark lets a later `{ var a; let a; }` be refused in this block, although the symbol
        // is not declared here.
        e.flags |= kVarHere;
        continue;
      }
      e.flags |= flag;
      // A repeated `var`, or one that names a parameter, joins the existing symbol instead of
      // making a second one.
      if (e.symbol != kNoId) {
        m_.symbols_[e.symbol].declarations++;
        if (id->symbol == kNoId) id->symbol = e.symbol;
      } else {
        std::uint32_t saved = cur_;
        // new_symbol records cur_ as the owner and counts the symbol there, so cur_ points at the
        // variable's scope for this call.
        cur_ = s;
        e.symbol = new_symbol(id->name, kind, id);
        cur_ = saved;
      }
      return;
    }
  }

  void declare_parameter(Identifier* id) {
    NameEntry& e = entry(cur_, id->name);
    if (e.flags & kParam) {
      error("Argument name clash", id->range);
      return;
    }
    e.flags |= kParam;
    e.symbol = new_symbol(id->name, SymbolKind::Parameter, id);
  }

  void declare(Identifier* id, SymbolKind kind) {
    switch (kind) {
      case SymbolKind::Var:
        return declare_var(id, kind);
      case SymbolKind::Function: {
        ScopeKind k = m_.scopes_[cur_].kind;
        // Repeating a function name is allowed at the top of a function body or static block. At
        // module level and in blocks functions are lexical, so `function f() {} function f() {}`
        // is an error there.
        if (k == ScopeKind::Function || k == ScopeKind::StaticBlock) return declare_var(id, kind);
        return declare_lexical(id, kind);
      }
      case SymbolKind::Parameter:
        return declare_parameter(id);
      default:
        return declare_lexical(id, kind);
    }
  }

  void reference(Identifier* id, std::uint8_t flags) {
    std::uint32_t r = static_cast<std::uint32_t>(m_.references_.size());
    m_.references_.push_back({id, kNoId, cur_, flags});
    // Pushed in step with references_, so that one index serves both vectors.
    ref_names_.push_back(intern(id->name));
    // One identifier can get several references, for instance two writes; its node keeps the
    // first.
    if (id->reference == kNoId) id->reference = r;
    pending_.push_back(r);
  }

  void error(std::string message, ByteRange range) {
    // Only the first error is kept. Once failed_ is set, visit and pattern return at once and the
    // rest of the tree is skipped.
    if (failed_) return;
    failed_ = true;
    error_ = {std::move(message), range};
  }

  // ---- The walk ---------------------------------------------------------------

  static Node* strip_parens(Node* n) {
    while (n->is(NodeKind::Paren)) n = n->as<Paren>().expression;
    return n;
  }

  // Counts one level of recursion for the life of the object, so that every return path takes it
  // back.
  struct Deeper {
    explicit Deeper(Analyzer& a) : a_(a) { ++a_.depth_; }
    ~Deeper() { --a_.depth_; }
    Analyzer& a_;
  };

  // The recursion of the walk goes through here, so its frame is kept small:
  // expressions without scopes or targets go straight to their children, the
  // rest to visit_node.
  void visit(Node* n) {
    // Null is accepted, so callers pass optional children such as a missing initialiser or
    // finalizer without a test.
    if (!n || failed_) return;
    Deeper deeper(*this);
    if (depth_ > kMaxWalkDepth) return too_deep(n);
    switch (n->kind) {
      case NodeKind::Identifier:
        return reference(&n->as<Identifier>(), kRead);
      case NodeKind::Binary:
      case NodeKind::Logical:
      case NodeKind::Call:
      case NodeKind::New:
      case NodeKind::Paren:
      case NodeKind::Unary:
      case NodeKind::Conditional:
      case NodeKind::Sequence:
      case NodeKind::Array:
      case NodeKind::Object:
      case NodeKind::Spread:
      case NodeKind::Chain:
      case NodeKind::ExpressionStatement:
      case NodeKind::Await:
      case NodeKind::Yield:
      case NodeKind::If:
      case NodeKind::Return:
        return for_each_child(*n, [this](Node* c) { visit(c); });
      case NodeKind::Member: {
        auto& m = n->as<Member>();
        visit(m.object);
        // In `a.b` only `a` is a reference; in `a[b]` both are.
        if (m.computed) visit(m.property);
        return;
      }
      default:
        return visit_node(n);
    }
  }

  // Kept out of line so that building the message adds nothing to the stack frames of the
  // recursive walk.
  [[gnu::noinline]] void too_deep(Node* n) { error("Nesting too deep", n->range); }

  [[gnu::noinline]] void visit_node(Node* n) {
    switch (n->kind) {
      case NodeKind::VariableDeclaration:
        return visit_declaration(n->as<VariableDeclaration>());
      case NodeKind::FunctionDeclaration: {
        auto& f = n->as<Function>();
        // The name belongs to the surrounding scope, so it is declared before visit_function opens
        // the function's own.
        if (f.id) declare(f.id, SymbolKind::Function);
        return visit_function(f);
      }
      case NodeKind::FunctionExpression:
      case NodeKind::ArrowFunction:
        return visit_function(n->as<Function>());
      case NodeKind::ClassDeclaration: {
        auto& c = n->as<Class>();
        if (c.id) declare(c.id, SymbolKind::Class);
        return visit_class(c);
      }
      case NodeKind::ClassExpression:
        return visit_class(n->as<Class>());
      case NodeKind::Block: {
        open(ScopeKind::Block, n);
        for (Node* s : n->as<BlockStatement>().body) visit(s);
        return close();
      }
      case NodeKind::Switch: {
        auto& s = n->as<SwitchStatement>();
        visit(s.discriminant);
        // The discriminant is read outside the new scope. The cases share a single one, so `case
        // 1: let a; case 2: let a;` is a redeclaration.
        open(ScopeKind::Switch, n);
        for (SwitchCase* c : s.cases) {
          visit(c->test);
          for (Node* st : c->consequent) visit(st);
        }
        return close();
      }
      case NodeKind::For: {
        auto& f = n->as<ForStatement>();
        bool scoped = f.init && f.init->is(NodeKind::VariableDeclaration) &&
                      f.init->as<VariableDeclaration>().declaration_kind != DeclarationKind::Var;
        // The scope covers the head and the body. A block body opens another inside it, so `for
        // (let i = 0;;) { let i; }` is accepted.
        if (scoped) open(ScopeKind::For, n);
        visit(f.init);
        visit(f.test);
        visit(f.update);
        visit(f.body);
        if (scoped) close();
        return;
      }
      case NodeKind::ForIn:
      case NodeKind::ForOf: {
        auto& f = n->as<ForInOf>();
        auto* decl = f.left->get<VariableDeclaration>();
        bool scoped = decl && decl->declaration_kind != DeclarationKind::Var;
        if (scoped) open(ScopeKind::For, n);
        if (decl) {
          visit_declaration(*decl);
          // A second walk over the same pattern, after the names have been declared, adds the one
          // write per name that each iteration makes. In `for (const {a = 1} of b)`, `a` gets a
          // write for its default and another here.
          if (decl->declarations.size) pattern(decl->declarations[0]->id, PatternMode::ForDeclared, SymbolKind::Var, 0, false);
        } else {
          pattern(f.left, PatternMode::Assign, SymbolKind::Var, 0, false);
        }
        // Visited with the loop's scope open, so in `for (const a of a)` the right-hand `a` binds
        // to the loop's own variable.
        visit(f.right);
        visit(f.body);
        if (scoped) close();
        return;
      }
      case NodeKind::Try: {
        auto& t = n->as<TryStatement>();
        visit(t.block);
        if (CatchClause* c = t.handler) {
          open(ScopeKind::Catch, c);
          if (c->param) {
            pattern(c->param, PatternMode::Catch, SymbolKind::CatchParameter, 0, false);
            if (c->param->is(NodeKind::Identifier)) {
              // Must be set before the body is visited, since a `var` in there looks for it.
              entry(cur_, c->param->as<Identifier>().name).flags |= kSimpleCatch;
            }
          }
          visit(c->body);
          close();
        }
        visit(t.finalizer);
        return;
      }
      case NodeKind::Labeled:
        return visit(n->as<LabeledStatement>().body);
      case NodeKind::Break:
      case NodeKind::Continue:
      case NodeKind::MetaProperty:
      case NodeKind::PrivateName:
        return;
      case NodeKind::Assignment: {
        auto& a = n->as<Assignment>();
        Node* target = strip_parens(a.left);
        // Plain assignment only writes its target, while `a += 1` reads and writes it. A target
        // such as `a.b` in a compound assignment is visited as an expression and reads `a`.
        if (a.op == Op::Assign) {
          pattern(a.left, PatternMode::Assign, SymbolKind::Var, 0, false);
        } else if (target->is(NodeKind::Identifier)) {
          reference(&target->as<Identifier>(), kRead | kWrite);
        } else {
          visit(a.left);
        }
        return visit(a.right);
      }
      case NodeKind::Update: {
        Node* target = strip_parens(n->as<Update>().argument);
        if (target->is(NodeKind::Identifier)) return reference(&target->as<Identifier>(), kRead | kWrite);
        return visit(target);
      }
      case NodeKind::Property: {
        auto& p = n->as<Property>();
        // In `{a: b}` the key is only a label and `b` is the reference; the key of `{[a]: b}` is
        // an expression.
        if (p.computed) visit(p.key);
        return visit(p.value);
      }
      case NodeKind::ImportDeclaration:
        for (ImportSpecifier* s : n->as<ImportDeclaration>().specifiers) declare(s->local, SymbolKind::Import);
        return;
      case NodeKind::ExportNamed: {
        auto& e = n->as<ExportNamed>();
        if (e.declaration) return visit(e.declaration);
        // With a source, the names belong to the other module and refer to nothing here.
        if (e.source) return;
        for (ExportSpecifier* s : e.specifiers) {
          if (auto* id = s->local->get<Identifier>()) {
            // This is the index that the reference made on the next line will get, so the order of
            // the two matters.
            exports_.push_back(static_cast<std::uint32_t>(m_.references_.size()));
            reference(id, kRead);
          }
        }
        return;
      }
      case NodeKind::ExportDefault:
        return visit(n->as<ExportDefault>().declaration);
      case NodeKind::ExportAll:
        return;
      default:
        for_each_child(*n, [this](Node* c) { visit(c); });
        return;
    }
  }

  void visit_declaration(VariableDeclaration& d) {
    SymbolKind kind = d.declaration_kind == DeclarationKind::Var ? SymbolKind::Var
                      : d.declaration_kind == DeclarationKind::Let ? SymbolKind::Let : SymbolKind::Const;
    for (VariableDeclarator* v : d.declarations) {
      // The names are declared before the initialiser is visited. `let a;` produces no write and
      // `let a = 1;` one.
      pattern(v->id, PatternMode::Declare, kind, 0, v->init != nullptr);
      visit(v->init);
    }
  }

  // Declares and references the names of a pattern. `defaults` counts the
  // defaults around the current node; `flag` is the initialiser of a
  // declaration or, for a parameter, whether the name has a default of its own.
  void pattern(Node* p, PatternMode mode, SymbolKind kind, int defaults, bool flag) {
    if (!p || failed_) return;
    Deeper deeper(*this);
    if (depth_ > kMaxWalkDepth) return too_deep(p);
    switch (p->kind) {
      case NodeKind::Identifier: {
        auto* id = &p->as<Identifier>();
        int writes = 0;
        switch (mode) {
          case PatternMode::Declare:
            declare(id, kind);
            // In `const {a = 1} = b` the default and the initialiser may each supply the value, so
            // `a` gets two writes: defaults = 1 plus 1 for the flag.
            writes = defaults + (flag ? 1 : 0);
            break;
          case PatternMode::Parameter:
            declare(id, SymbolKind::Parameter);
            writes = flag ? 1 : 0;
            break;
          case PatternMode::Catch:
            declare(id, SymbolKind::CatchParameter);
            writes = defaults;
            break;
          case PatternMode::Assign:
            writes = defaults + 1;
            break;
          case PatternMode::ForDeclared:
            writes = 1;
            break;
        }
        for (int i = 0; i < writes; ++i) reference(id, kWrite);
        return;
      }
      case NodeKind::Paren: {
        Node* inner = strip_parens(p);
        if (inner->is(NodeKind::Identifier)) return pattern(inner, mode, kind, defaults, flag);
        // `(a) = 1` writes `a`, but `(a.b) = 1` reads it.
        return visit(inner);
      }
      case NodeKind::ObjectPattern:
        for (Node* q : p->as<Object>().properties) {
          if (auto* prop = q->get<Property>()) {
            // The keys, like the default values further down, were already visited when the
            // declaration was; visiting them again would double their references.
            if (prop->computed && mode != PatternMode::ForDeclared) visit(prop->key);
            pattern(prop->value, mode, kind, defaults, mode == PatternMode::Parameter ? false : flag);
          } else {
            pattern(q, mode, kind, defaults, mode == PatternMode::Parameter ? false : flag);
          }
        }
        return;
      case NodeKind::ArrayPattern:
        for (Node* q : p->as<Array>().elements)
          pattern(q, mode, kind, defaults, mode == PatternMode::Parameter ? false : flag);
        return;
      case NodeKind::RestElement:
        return pattern(p->as<Spread>().argument, mode, kind, defaults,
                       mode == PatternMode::Parameter ? false : flag);
      case NodeKind::AssignmentPattern: {
        auto& a = p->as<Assignment>();
        // For a parameter the flag means a default directly on the name. `f(a = 1)` gives `a` one
        // write; `f({a} = {})` gives none, because that default belongs to the whole pattern.
        bool own = mode == PatternMode::Parameter ? a.left->is(NodeKind::Identifier) : flag;
        pattern(a.left, mode, kind, defaults + 1, own);
        if (mode != PatternMode::ForDeclared) visit(a.right);
        return;
      }
      default:
        // A member expression target reads its object.
        return visit(p);
    }
  }

  void visit_function(Function& f) {
    bool named_expression = f.is(NodeKind::FunctionExpression) && f.id;
    if (named_expression) {
      // The function's own name gets a scope outside its parameters and body, which may therefore
      // declare it again, as in `(function f() { let f; })`.
      open(ScopeKind::FunctionName, &f);
      declare(f.id, SymbolKind::FunctionName);
    }
    open(ScopeKind::Function, &f);
    for (Node* p : f.params) pattern(p, PatternMode::Parameter, SymbolKind::Parameter, 0, false);
    if (auto* body = f.body->get<BlockStatement>()) {
      // The statements are visited directly in the function's scope. Going through visit would
      // open a block scope, and `function f(a) { let a; }` would no longer clash.
      for (Node* s : body->body) visit(s);
    } else {
      visit(f.body);
    }
    close();
    if (named_expression) close();
  }

  void visit_class(Class& c) {
    // Opened even for a class without a name. The inner name is declared before the heritage and
    // the members are visited, so both can refer to it.
    open(ScopeKind::Class, &c);
    if (c.id) declare(c.id, SymbolKind::ClassName);
    visit(c.super_class);
    for (Node* e : c.body) {
      if (failed_) return;
      if (auto* m = e->get<MethodDefinition>()) {
        if (m->computed) visit(m->key);
        visit_function(*m->value);
      } else if (auto* p = e->get<PropertyDefinition>()) {
        // A computed key is visited in the class scope; only the field's value gets a ClassField
        // scope of its own.
        if (p->computed) visit(p->key);
        if (p->value) {
          open(ScopeKind::ClassField, p);
          visit(p->value);
          close();
        }
      } else if (auto* b = e->get<StaticBlock>()) {
        open(ScopeKind::StaticBlock, b);
        for (Node* s : b->body) visit(s);
        close();
      }
    }
    close();
  }

  // ---- Results ---------------------------------------------------------------

  void finish() {
    // The unresolved references by name: each reference's interned name
    // indexes its group; the groups lie one after another in one vector.
    group_.assign(interned_.size(), kNoId);
    // fill_ serves twice in finish: here for the groups, then from its reassignment below for the
    // symbols. The group ends must not be needed after that point.
    std::vector<std::uint32_t>& counts = fill_;
    counts.clear();
    for (std::uint32_t r : pending_) {
      std::uint32_t& g = group_[ref_names_[r]];
      if (g == kNoId) {
        g = static_cast<std::uint32_t>(m_.unresolved_.size());
        m_.unresolved_.push_back({m_.references_[r].identifier->name, {}});
        counts.push_back(0);
      }
      counts[g]++;
    }
    std::uint32_t start = 0;
    // Turns counts into start positions: 2, 3, 1 become 0, 2, 5. The filling loop then advances
    // each start, leaving the ends 2, 5, 6.
    for (std::uint32_t& c : counts) start += std::exchange(c, start);
    m_.unresolved_refs_.resize(pending_.size());
    for (std::uint32_t r : pending_) m_.unresolved_refs_[counts[group_[ref_names_[r]]]++] = r;
    auto by_position = [this](std::uint32_t a, std::uint32_t b) {
      return m_.references_[a].identifier->range.start < m_.references_[b].identifier->range.start;
    };
    std::uint32_t first = 0;
    for (std::size_t g = 0; g < m_.unresolved_.size(); ++g) {
      // counts[g] is now the end of group g.
      std::span<std::uint32_t> refs(m_.unresolved_refs_.data() + first, counts[g] - first);
      // The stable sort keeps references made at the same identifier, such as its two writes, in
      // the order in which they were made.
      if (!std::is_sorted(refs.begin(), refs.end(), by_position)) std::stable_sort(refs.begin(), refs.end(), by_position);
      // This is a view into unresolved_refs_, so that vector must already have its final size.
      m_.unresolved_[g].references = refs;
      first = counts[g];
    }
    // A group is created by its first reference, so element 0 exists; after the sort above it is
    // the earliest use of the name.
    std::sort(m_.unresolved_.begin(), m_.unresolved_.end(), [this](const UnresolvedName& a, const UnresolvedName& b) {
      return m_.references_[a.references[0]].identifier->range.start <
             m_.references_[b.references[0]].identifier->range.start;
    });
    std::size_t n = m_.symbols_.size();
    // Counts are stored one place to the right, so after summing, symbol s owns the range from
    // entry s to entry s + 1. Counts of 2, 0, 3 give 0, 2, 2, 5.
    m_.symbol_ref_start_.assign(n + 1, 0);
    for (const Reference& r : m_.references_)
      if (r.symbol != kNoId) m_.symbol_ref_start_[r.symbol + 1]++;
    for (std::size_t i = 0; i < n; ++i) m_.symbol_ref_start_[i + 1] += m_.symbol_ref_start_[i];
    m_.symbol_refs_.resize(m_.symbol_ref_start_[n]);
    // A separate copy of the starts is advanced while filling, since symbol_ref_start_ has to keep
    // the originals.
    fill_.assign(m_.symbol_ref_start_.begin(), m_.symbol_ref_start_.end() - 1);
    for (std::uint32_t r = 0; r < m_.references_.size(); ++r) {
      std::uint32_t s = m_.references_[r].symbol;
      if (s != kNoId) m_.symbol_refs_[fill_[s]++] = r;
    }
    for (std::size_t s = 0; s < n; ++s) {
      auto first = m_.symbol_refs_.begin() + m_.symbol_ref_start_[s];
      auto last = m_.symbol_refs_.begin() + m_.symbol_ref_start_[s + 1];
      if (!std::is_sorted(first, last, by_position)) std::stable_sort(first, last, by_position);
    }
  }

  SemanticModel& m_;
  NameTable& names_;
  Interner& interned_;
  std::vector<std::uint32_t>& ref_names_;
  std::vector<std::uint32_t>& scope_symbols_;
  std::vector<std::uint32_t>& pending_;
  std::vector<std::size_t>& marks_;
  std::vector<std::uint32_t>& exports_;
  std::vector<std::uint32_t>& group_;
  std::vector<std::uint32_t>& fill_;
  std::uint32_t arguments_name_ = 0;
  // The innermost open scope; kNoId before the module scope opens, which thus gets no parent.
  std::uint32_t cur_ = kNoId;
  int depth_ = 0;
  bool failed_ = false;
};

// Empties the vectors but keeps their memory, which is what makes a recycled model worth keeping.
void SemanticModel::clear() {
  scopes_.clear();
  symbols_.clear();
  references_.clear();
  unresolved_.clear();
  unresolved_refs_.clear();
  symbol_refs_.clear();
  symbol_ref_start_.clear();
}

// Measures reserved memory, not what is in use, because a cleared model still holds it.
std::size_t SemanticModel::bytes() const {
  return scopes_.capacity() * sizeof(Scope) + symbols_.capacity() * sizeof(Symbol) +
         references_.capacity() * sizeof(Reference) + unresolved_.capacity() * sizeof(UnresolvedName) +
         (unresolved_refs_.capacity() + symbol_refs_.capacity() + symbol_ref_start_.capacity()) *
             sizeof(std::uint32_t);
}

SemanticScratch::SemanticScratch(std::size_t max_bytes) : tables_(new Tables), max_bytes_(max_bytes) {}
// Defined here because Tables is a complete type only in this place, and deleting it needs that.
SemanticScratch::~SemanticScratch() = default;

// Takes over the memory of a model that is no longer needed; its contents are gone and the
// previous spare is released.
void SemanticScratch::recycle(SemanticModel&& model) {
  model.clear();
  spare_ = std::move(model);
  trim();
}

void SemanticScratch::trim() {
  if (spare_.bytes() + tables_->bytes() <= max_bytes_) return;
  // The spare model goes first, and the tables only if they are too large alone. With a limit of
  // 100, a spare of 70 and tables of 60, the tables stay.
  spare_ = SemanticModel();
  if (tables_->bytes() > max_bytes_) tables_ = std::make_unique<Tables>();
}

std::size_t SemanticScratch::bytes() const { return spare_.bytes() + tables_->bytes(); }

Result<SemanticModel, ParseError> analyze(Program& program, SemanticScratch* scratch) {
  SemanticModel m;
  std::unique_ptr<SemanticScratch::Tables> own;
  SemanticScratch::Tables* tables;
  if (scratch != nullptr) {
    m = std::move(scratch->spare_);
    m.clear();
    tables = scratch->tables_.get();
    // Must come before the Analyzer is constructed, as its constructor already interns a name.
    tables->reset(program.range.end);
  } else {
    own = std::make_unique<SemanticScratch::Tables>();
    tables = own.get();
  }
  Analyzer a(m, *tables);
  Status s = a.run(program);
  // May free the tables to which `a` still holds references, so from here on only its own error_
  // may be read.
  if (scratch != nullptr) scratch->trim();
  if (!s.ok()) {
    // A failed model is recycled too, so its memory serves the next analysis.
    if (scratch != nullptr) scratch->recycle(std::move(m));
    return fail(a.error_);
  }
  return m;
}

}  // namespace zelvo::js
