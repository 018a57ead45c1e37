// template_parser.parse_template: template text to a `Template` object, or a
// SyntaxError (a failure placed in the source) or ValueError (one without a
// place) that carries a `ParseDiagnostic`.
#include <cstdint>
#include <memory>

#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/parse_memory.h"
#include "binding/template_parser.h"
#include "binding/tree.h"
#include "binding/tree_fields.h"
#include "expression_lang/language.h"
#include "template_parser/parser.h"

namespace zelvo::binding {
namespace {

const Signature kSignature{"parse_template()",
                           {{"input"},
                            {"lang", false},
                            {"user_rules", false},
                            {"options", false, true}}};

bool given(const Args& a, std::size_t i) { return a.has(i) && a[i] != Py_None; }

// A snapshot of the caller's rules: every TagRules value copied under its name
// (a later equal key replaces an earlier one).
PyResult<std::shared_ptr<const parser::TagRulesMap>> read_user_rules(PyObject* obj) {
  if (!PyDict_Check(obj)) return fail(argument_error("user_rules", cast_error(obj, "dict")));
  auto rules = std::make_shared<parser::TagRulesMap>();
  ZELVO_TRY_VOID(for_each_dict_item(obj, [&](PyObject* key, PyObject* value) -> PyResult<void> {
    auto name = to_text(key);
    if (!name.ok()) return fail(argument_error("user_rules", std::move(name.error())));
    auto copy = extract_tag_rules(value);
    if (!copy.ok()) return fail(argument_error("user_rules", std::move(copy.error())));
    rules->insert_or_assign(std::string(name->view()), std::move(copy).value());
    return {};
  }));
  return std::shared_ptr<const parser::TagRulesMap>(std::move(rules));
}

// Whether a text of `size` bytes is worth an owner: a tree views only a long
// text in place (see grammar::RootSource), and copies a shorter one.
bool viewed(std::size_t size) { return size >= grammar::RootSource::kShortestViewed; }

#if ZELVO_ON_PYPY
// The object of `tree`, just parsed with `kept`, which views `pinned` bytes of
// the caller's (0 for none): that text is told with the tree, as its copy
// was, so that dead trees pace the collector as before. With `count_young`,
// the tree is told only if it outlives the nursery (see YoungTrees), and then
// of every block it holds: the blocks of a tree that outlives the nursery
// wait for a major collection, and the trees after it take new ones.
PyResult<Ref> parsed_tree_object(KeptMemory* kept, ast::Template&& tree, std::size_t pinned,
                                 bool count_young) {
  std::shared_ptr<YoungTrees> young = count_young ? young_trees(kept) : nullptr;
  const std::size_t footprint =
      parsed_tree_footprint(kept, tree, /*all_blocks=*/young != nullptr) + pinned;
  return new_parsed_template_object(std::move(tree), footprint, young);
}
#endif

// The parse of `input` (the text of a[0], kept where it lies and unchanged by
// `input_owner` when given) with the other arguments. On PyPy, with
// `count_young`, the tree is told to the collector only if it outlives the
// nursery (see YoungTrees); without, at once.
PyResult<Ref> parse_text(PyObject* module, std::string_view input,
                         std::shared_ptr<const void> input_owner, const Args& a,
                         bool count_young = true) {
  std::optional<std::string_view> lang_name;
  Utf8Text lang_text;
  if (given(a, 1)) {
    auto name = to_text(a[1]);
    if (!name.ok()) return fail(argument_error("lang", std::move(name.error())));
    lang_text = std::move(name).value();
    lang_name = lang_text.view();
  }

  std::shared_ptr<const parser::TagRulesMap> rules;
  if (given(a, 2)) {
    ZELVO_TRY(rules, read_user_rules(a[2]));
  }

  ZELVO_TRY(std::optional<ast::ParseOptions> options,
            extract_parse_options(a.has(3) ? a[3] : nullptr));

  auto language = lang::parse_host_language(lang_name);
  if (!language.ok()) return fail(PyError::from(std::move(language.error())));

  KeptMemory* kept = kept_memory_of(module);
  const std::size_t pinned = input_owner != nullptr ? input.size() : 0;
  auto tree = parser::parse_template(input, *language, std::move(rules),
                                     options ? &*options : nullptr, kInterpreterUnicode,
                                     parse_memory(kept), std::move(input_owner));
  if (!tree.ok()) return fail(PyError::from(std::move(tree).error()));
#if ZELVO_ON_PYPY
  // The text pinned is the bytes the entry made of the str, or the
  // memoryview of a long one.
  return parsed_tree_object(kept, std::move(tree).value(), pinned, count_young);
#else
  (void)pinned;
  return new_parsed_template_object(std::move(tree).value());
#endif
}

PyResult<Ref> parse_template(PyObject* module, const Args& a) {
  auto input = to_text(a[0]);
  if (!input.ok()) return fail(argument_error("input", std::move(input.error())));
  // An exact str keeps its UTF-8 (its own characters when ASCII on CPython,
  // else the copy that it caches, and PyPy's native mirror of it) for as long
  // as it lives, unchanged: a long one is viewed by the tree, which holds the
  // str. A subclass is read through an exact copy (see to_text), which the
  // tree copies in turn.
  std::shared_ptr<const void> owner =
      PyUnicode_CheckExact(a[0]) && viewed(input->view().size()) ? shared_reference(a[0]) : nullptr;
  return parse_text(module, input->view(), std::move(owner), a);
}

ZELVO_FASTCALL_ENTRY(parse_template_entry, kSignature, parse_template)

#if ZELVO_ON_PYPY
// The input as a memoryview of its UTF-8 bytes, from the module's entry only
// (reading_entry): read in place, and a long one viewed there by the tree,
// which holds a buffer of the memoryview (and so the bytes) for its life and
// then releases the memoryview. Left to the collector unreleased, a view
// kept its bytes through the major collection after the tree's: each major
// collection counted the dead trees' sources as surviving and set the next
// one further off, so a loop over fresh 1 MB sources grew by about 1.5 MB a
// parse without bound. (A tree that copied the text instead cost PyPy's
// peak a copy of every long source: 17.1x to 18.1x its input on 5 MB of
// `<p>x</p>`.)
// A shorter input comes as bytes (unless the call has no other argument:
// see outside_parse), which a tree that views it holds in the same way. A
// long input's tree (256K characters and more) is told to the collector at
// once: the nursery could not wait for many of them, and the trees alive at
// each minor collection die only at a major one.
PyResult<Ref> parse_template_utf8(PyObject* module, const Args& a) {
  Utf8Argument input;
  ZELVO_TRY_VOID(input.read(a[0]));
  const bool long_input = !PyBytes_CheckExact(a[0]);
  return parse_text(module, input.view(), viewed(input.view().size()) ? input.owner() : nullptr, a,
                    /*count_young=*/!long_input);
}

ZELVO_FASTCALL_ENTRY(parse_template_utf8_entry, kSignature, parse_template_utf8)

// The outside route (see HandOver): a parse with no language, rules or
// options given of the `size` bytes of UTF-8 at `text`, which the entry
// reaches through cffi's from_buffer: it stays where it is for as long as
// the cdata that from_buffer made lives. A text that the tree copies
// (shorter than RootSource::kShortestViewed) is needed for the call only; a
// longer one is viewed by its tree, which holds that cdata from when the
// entry takes it (take_outside_parse) until it dies, as it would hold bytes.
// (Copied instead, a text of a few tens of KB cost a loop of parses of a
// 64 KB page a third more: the heap trimmed its top as the copies of the
// trees that a minor collection frees went back, and faulted it in again on
// the next parses.) The reading entry calls it possibly without the
// interpreter's lock, with the kept memory that it holds alive through its
// capsule. Returns the ticket to take the outcome with, or 0 when even that
// could not be made: the entry then parses the usual way.
std::uint64_t outside_parse(void* kept_memory, const char* text, std::size_t size) noexcept {
  try {
    auto& kept = *static_cast<KeptMemory*>(kept_memory);
    auto language = lang::parse_host_language(std::nullopt);
    if (!language.ok()) return 0;
    std::shared_ptr<OutsideParse::TextOwner> text_owner =
        viewed(size) ? std::make_shared<OutsideParse::TextOwner>() : nullptr;
    auto outcome = parser::parse_template(std::string_view(text, size), *language, nullptr, nullptr,
                                          kInterpreterUnicode, parse_memory(&kept), text_owner);
    const std::size_t viewed_bytes = text_owner != nullptr ? size : 0;
    return handed_parses(kept).put(OutsideParse{std::move(outcome), std::move(text_owner), viewed_bytes});
  } catch (...) {
    return 0;
  }
}

// `outside_route()`: (the address of outside_parse, that of the kept memory,
// the capsule that holds it, and the longest text in bytes that its tree
// copies), or None without kept memory.
PyObject* outside_route(PyObject* module, PyObject*) {
  PyObject* capsule = kept_memory_capsule(module);
  KeptMemory* kept = kept_memory_in(capsule);
  if (kept == nullptr) Py_RETURN_NONE;
  return Py_BuildValue("(KKOn)",
                       static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&outside_parse)),
                       static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(kept)), capsule,
                       static_cast<Py_ssize_t>(grammar::RootSource::kShortestViewed - 1));
}

// `take_outside_parse(capsule, ticket[, owner])`: the tree that outside_parse
// left under `ticket`, or its failure raised; None when the ticket finds
// nothing, or when the tree views its text and no owner of that text is
// given.
PyObject* take_outside_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guard<PyObject*>(nullptr, [&]() -> PyResult<Ref> {
    if (nargs != 2 && nargs != 3) {
      return fail(PyError::type_error("take_outside_parse() takes 2 or 3 arguments"));
    }
    KeptMemory* kept = kept_memory_in(args[0]);
    const unsigned long long ticket = PyLong_AsUnsignedLongLong(args[1]);
    if (ticket == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_fetch();
    if (kept == nullptr) return py_none();
    std::optional<OutsideParse> parse = handed_parses(*kept).take(ticket);
    if (!parse) return py_none();
    if (!parse->outcome.ok()) return fail(PyError::from(std::move(parse->outcome).error()));
    std::size_t pinned = 0;
    if (parse->text_owner != nullptr) {
      if (nargs != 3) return py_none();
      parse->text_owner->owner = shared_reference(args[2]);
      pinned = parse->viewed_bytes;
    }
    return parsed_tree_object(kept, std::move(parse->outcome).value(), pinned, /*count_young=*/true);
  });
}

// Called by the reading entry once a minor collection has passed: tells the
// collector of the trees that have outlived two (see YoungTrees).
PyObject* settle_young_trees(PyObject* module, PyObject*) {
  if (KeptMemory* kept = kept_memory_of(module)) {
    if (const std::size_t tell = young_trees(kept)->settle()) tree::report_native_memory(tell);
  }
  Py_RETURN_NONE;
}
#endif

}  // namespace

#if ZELVO_ON_PYPY
PyMethodDef kParseTemplateUtf8Def = {
    "parse_template",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_template_utf8_entry)),
    METH_FASTCALL | METH_KEYWORDS, nullptr};

PyMethodDef kSettleYoungTreesDef = {"settle_young_trees", settle_young_trees, METH_NOARGS, nullptr};
PyMethodDef kOutsideRouteDef = {"outside_route", outside_route, METH_NOARGS, nullptr};
PyMethodDef kTakeOutsideParseDef = {
    "take_outside_parse",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(take_outside_parse)), METH_FASTCALL,
    nullptr};
#endif

PyMethodDef kParseTemplateDef = {
    "parse_template",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_template_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_template(input, lang=None, user_rules=None, *, options=None)\n--\n\n"
    "Parse a Zelvo template string into a Template AST.\n"
    "\n"
    "**Args:**\n"
    "\n"
    "- input (str): The template string to parse.\n"
    "- lang (str, optional): Expression language. One of \"python\" (default),\n"
    "  \"js\", \"php\", \"go\", \"rust\".\n"
    "- user_rules (dict[str, TagRules], optional): Custom validation rules\n"
    "  keyed by tag name.\n"
    "\n"
    "**Returns:**\n"
    "\n"
    "- Template: The parsed AST.\n"
    "\n"
    "**Raises:**\n"
    "\n"
    "- SyntaxError: If the template has invalid syntax.\n"
    "- ValueError: If an unknown language is specified or a semantic error occurs.",
};

}  // namespace zelvo::binding
