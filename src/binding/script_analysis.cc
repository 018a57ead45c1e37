// template_parser.analyze_browser_source, analyze_component_source,
// analyze_component_scope_writes and analyze_component_members: the
// JavaScript analyses, with their results as tuples of str and int.
#include "binding/script_analysis.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binding/convert.h"
#include "binding/entry.h"
#include "binding/module_builder.h"
#include "binding/module_capsule.h"
#include "binding/ref.h"
#include "binding/tuple_rows.h"
#include "common/position.h"
#include "common/utf8.h"
#include "script_analysis/analysis.h"

namespace zelvo::binding {
namespace {

// ---- Memory kept between calls ----------------------------------------------------

// The memory that the component analyses keep from one call to the next
// (script::AnalysisMemory: at most 4 MiB of tree blocks and 4 MiB of tables),
// one per module, held by the submodule in a capsule. A call takes it for its
// duration when no other call holds it (on PyPy the native half runs without
// the interpreter's lock, so two threads may call at once) and otherwise
// analyses with memory of its own.
class KeptMemory {
 public:
  // exchange hands back the old flag. A caller that finds false wins the memory; one that finds
  // true gets null at once instead of waiting, and has written true over true, which leaves the
  // holder's claim intact. The acquire pairs with the release in give_back, so a new holder sees
  // what the last one wrote.
  script::AnalysisMemory* take() { return busy_.exchange(true, std::memory_order_acquire) ? nullptr : &memory_; }
  // Must be called just once per successful take, by the winner. A call from a loser would clear
  // the holder's flag and let two analyses share one memory.
  void give_back() { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
  script::AnalysisMemory memory_;
};

constexpr const char kMemoryAttribute[] = "_analysis_memory";
// Capsules compare this name on each PyCapsule_GetPointer and keep the pointer without copying it,
// so creation, lookup and destructor share one constant with static storage.
constexpr const char kMemoryCapsule[] = "_native.template_parser._analysis_memory";

// The module's kept memory for one call, or none (its attribute is gone or
// another call holds it). The lease holds the capsule: making the call's
// rows may run a collection, and so Python code that deletes the attribute.
class MemoryLease {
 public:
  // Each early return leaves memory_ null. That is a normal outcome and not an error: get() then
  // answers null and the analysis falls back to memory of its own.
  explicit MemoryLease(PyObject* module) {
    PyObject* capsule = module_capsule(module, kMemoryAttribute, kMemoryCapsule);
    if (capsule == nullptr) return;
    auto* kept = static_cast<KeptMemory*>(PyCapsule_GetPointer(capsule, kMemoryCapsule));
    memory_ = kept->take();
    if (memory_ == nullptr) return;
    // Reached only after the flag is won, so a lease without memory keeps no reference to the
    // capsule.
    capsule_ = Ref::borrow(capsule);
    kept_ = kept;
  }
  // The kept memory of a caller that holds its capsule itself (PyPy's
  // interpreter-side entries, which call without the interpreter's lock).
  explicit MemoryLease(KeptMemory* kept) : kept_(kept), memory_(kept != nullptr ? kept->take() : nullptr) {}
  // The test is on memory_ and not on kept_, because the pointer constructor sets kept_ even when
  // take fails. The body runs before the members are destroyed, so capsule_ still keeps the
  // KeptMemory alive while its flag is cleared.
  ~MemoryLease() {
    if (memory_ != nullptr) kept_->give_back();
  }
  // A copied lease would give the memory back twice, and the second time could clear the flag of
  // another call that had taken it in between.
  MemoryLease(const MemoryLease&) = delete;
  MemoryLease& operator=(const MemoryLease&) = delete;
  script::AnalysisMemory* get() const { return memory_; }

 private:
  Ref capsule_;
  KeptMemory* kept_ = nullptr;
  script::AnalysisMemory* memory_ = nullptr;
};

// Runs when the last reference to the capsule goes. A lease that came through the module holds
// such a reference, so the memory cannot be deleted under its analysis.
void delete_kept_memory(PyObject* capsule) {
  delete static_cast<KeptMemory*>(PyCapsule_GetPointer(capsule, kMemoryCapsule));
}

PyResult<Ref> new_kept_memory() {
  auto* kept = new KeptMemory;
  PyObject* capsule = PyCapsule_New(kept, kMemoryCapsule, delete_kept_memory);
  if (capsule == nullptr) {
    // Without a capsule there is no destructor to free the memory, so it is deleted by hand here.
    // After success the capsule is its sole owner.
    delete kept;
    return fail_fetch();
  }
  return Ref::steal(capsule);
}

// Gives rows of (name, start, end) with half-open byte ranges: for `a + b` they are ("a", 0, 1)
// and ("b", 4, 5).
PyResult<Ref> identifier_ranges_to_py_list(const std::vector<script::IdentifierUse>& uses) {
#if !ZELVO_ON_PYPY
  // Made directly: there are few, and the names need no buffer of their own.
  // A name used again soon after (`open = !open`) shares the str made for
  // its earlier use; the last few are remembered.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(uses.size())));
  if (!list) return fail_fetch();
  // The remembered names form a ring indexed by made % kRecent. The ninth str made (made is 8 by
  // then) goes to slot 0 and displaces the first. A displaced name is simply made anew when it
  // comes again.
  constexpr std::size_t kRecent = 8;
  PyObject* recent[kRecent];  // borrowed: each is held by a row of the list
  std::string_view recent_names[kRecent];
  std::size_t made = 0;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const script::IdentifierUse& u = uses[i];
    PyObject* name = nullptr;
    // The bound is the smaller of made and kRecent because the slots of recent beyond made are not
    // yet initialised.
    for (std::size_t k = 0; k < std::min(made, kRecent); ++k) {
      if (recent_names[k] == u.name) {
        name = recent[k];
        // The row about to be built takes over one reference, while the earlier row keeps its own,
        // so a shared str needs an extra one.
        Py_INCREF(name);
        break;
      }
    }
    if (name == nullptr) {
      name = PyUnicode_FromStringAndSize(u.name.data(), static_cast<Py_ssize_t>(u.name.size()));
      if (name == nullptr) return fail_fetch();
      // Stored without a reference of its own. That holds because the name goes into a row of the
      // list below, and the list outlives this array's use.
      recent[made % kRecent] = name;
      recent_names[made % kRecent] = u.name;
      ++made;
    }
    PyObject* row = PyTuple_New(3);
    if (row == nullptr) {
      // No row owns the name yet at this point, so it has to be released by hand; the later
      // failures need no such step.
      Py_DECREF(name);
      return fail_fetch();
    }
    PyTuple_SET_ITEM(row, 0, name);
    // The row joins the list before its numbers exist. From here an early return frees the list,
    // and with it the row and the name; tuple slots still null are skipped when the tuple is
    // destroyed.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    PyObject* start = PyLong_FromUnsignedLong(u.range.start);
    if (start == nullptr) return fail_fetch();
    PyTuple_SET_ITEM(row, 1, start);
    PyObject* end = PyLong_FromUnsignedLong(u.range.end);
    if (end == nullptr) return fail_fetch();
    PyTuple_SET_ITEM(row, 2, end);
  }
  return list;
#else
  // The arguments describe a row: how many texts, how many numbers, and whether a list of pairs
  // ends it. The calls in the loop must follow that shape in that order, here one text and two
  // numbers.
  TupleRows rows(1, 2, false);
  for (const auto& u : uses) {
    rows.text(u.name);
    rows.number(u.range.start);
    rows.number(u.range.end);
  }
  return rows.to_py_list();
#endif
}

// Each row has five items: the name, the start and end of the name, then the start and end of the
// written value. The SCOPE_WRITES branch of `build` must give the same shape.
PyResult<Ref> scope_writes_to_py_list(const std::vector<script::ScopeWrite>& writes) {
  TupleRows rows(1, 4, false);
  for (const auto& w : writes) {
    rows.text(w.name);
    rows.number(w.name_range.start);
    rows.number(w.name_range.end);
    rows.number(w.value.start);
    rows.number(w.value.end);
  }
  return rows.to_py_list();
}

PyResult<Ref> component_source_facts_to_py_list(const std::vector<script::BindingFact>& facts) {
  // The true asks for a list of (start, end) pairs as the fifth item, which the pairs call fills.
  // A fact without references still makes that call, so the rows keep one shape.
  TupleRows rows(2, 2, true);
  for (const auto& f : facts) {
    rows.text(f.key);
    rows.text(f.local_name);
    rows.number(f.binding.start);
    rows.number(f.binding.end);
    rows.pairs(f.references);
  }
  return rows.to_py_list();
}

PyResult<Ref> component_members_to_py_list(const std::vector<script::ComponentMember>& members) {
  // Six items per row, the two names first and then the object's range before the member's, the
  // order in which `build` puts its tuples together for MEMBERS.
  TupleRows rows(2, 4, false);
  for (const auto& m : members) {
    rows.text(m.context_name);
    rows.text(m.member_name);
    rows.number(m.object.start);
    rows.number(m.object.end);
    rows.number(m.member.start);
    rows.number(m.member.end);
  }
  return rows.to_py_list();
}

// ---- analyze_browser_source(input, mode) ------------------------------------------

const Signature kBrowserSignature{"analyze_browser_source()", {{"input"}, {"mode"}}};

// The arguments are converted in order, so when both are wrong the error names `input`. The mode
// goes to the analyser as text, and an error it returns becomes the Python exception.
PyResult<Ref> analyze_browser_source(PyObject*, const Args& args) {
  auto input = to_text(args[0]);
  if (!input.ok()) return fail(argument_error("input", std::move(input).error()));
  auto mode = to_text(args[1]);
  if (!mode.ok()) return fail(argument_error("mode", std::move(mode).error()));
  auto analysis = script::analyze_browser_source(input->view(), mode->view());
  if (!analysis.ok()) return fail(PyError::from(std::move(analysis).error()));
  ZELVO_TRY(Ref identifiers, identifier_ranges_to_py_list(analysis->identifiers));
  // A text that is not analysed is an answer and not an error: the first item is then False, as in
  // the (False, []) that the interpreter-side `answer` returns.
  return py_tuple({py_bool(analysis->analysed), std::move(identifiers)});
}

ZELVO_FASTCALL_ENTRY(analyze_browser_source_entry, kBrowserSignature, analyze_browser_source)

#if ZELVO_ON_PYPY
// On PyPy every object that native code makes or reads through the C API
// costs microseconds to cross, more than the analysis of a typical Alpine
// text. There the module's function is run by the interpreter: for a str
// text and a known mode it calls the native half below through PyPy's
// foreign function interface (which its JIT calls directly, with the text's
// UTF-8 bytes and a buffer for the answer), and cuts the names from the text
// itself. Every other call, and every answer the native half leaves to it,
// goes to the native function, which binds the arguments and raises the
// errors.
constexpr const char kBrowserEntrySource[] = R"py(
try:
    import _cffi_backend
except ImportError:
    _cffi_backend = None

SIGNATURE = 'int64_t(*)(char *, size_t, int, int, uint32_t *, size_t)'
FIRST_NAMES = 16
SPARE_BUFFERS = 4


def make_entry(native, positions_address):
    if _cffi_backend is None:
        return native
    ffi = _cffi_backend.FFI()
    positions = ffi.cast(SIGNATURE, positions_address)
    words = ffi.typeof('uint32_t[]')
    new = ffi.new
    # Answer buffers of FIRST_NAMES names, taken for one call and given back
    # after it: scratch memory only (a new one costs more than a typical
    # analysis), never an answer kept from one call to the next. The native
    # half runs without the interpreter's lock, so each call takes its own.
    spare = []

    def analyze_browser_source(*args, **kwargs):
        if len(args) == 2 and not kwargs:
            text = args[0]
            mode = args[1]
            if type(text) is str and type(mode) is str:
                if mode == 'expression':
                    code = 0
                elif mode == 'statement':
                    code = 1
                else:
                    code = -1
                if code >= 0:
                    try:
                        data = text.encode('utf-8')
                    except UnicodeEncodeError:
                        data = None
                    if data is not None:
                        ascii = len(data) == len(text)
                        try:
                            out = spare.pop()
                        except IndexError:
                            out = new(words, 4 * FIRST_NAMES)
                        count = positions(data, len(data), code, ascii, out, 4 * FIRST_NAMES)
                        if count <= FIRST_NAMES:
                            result = answer(text, out, count)
                            if len(spare) < SPARE_BUFFERS:
                                spare.append(out)
                        else:
                            if len(spare) < SPARE_BUFFERS:
                                spare.append(out)
                            out = new(words, 4 * count)
                            result = answer(text, out, positions(data, len(data), code, ascii, out, 4 * count))
                        if result is not None:
                            return result
        return native(*args, **kwargs)
    for name in ('__name__', '__qualname__', '__doc__', '__module__', '__text_signature__'):
        setattr(analyze_browser_source, name, getattr(native, name))
    return analyze_browser_source


def answer(text, out, count):
    # Per name: its start and end in characters, then in UTF-8 bytes.
    if count == -1:
        return (False, [])
    if count < 0:
        return None
    if count < len(FEW_NAMES):
        return FEW_NAMES[count](text, out)
    names = []
    for k in range(0, 4 * count, 4):
        names.append((text[out[k]:out[k + 1]], out[k + 2], out[k + 3]))
    return (True, names)


def few_names():
    # The answers of up to UNROLLED names, each built without a loop: the
    # JIT compiles a loop of its own for any loop here, and entering it from
    # the caller's trace costs a frame per call, more than a short answer.
    UNROLLED = 8
    made = {}
    for count in range(UNROLLED + 1):
        rows = ''.join('(text[out[%d]:out[%d]], out[%d], out[%d]), ' % (4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3)
                       for i in range(count))
        exec('def answer_%d(text, out):\n    return (True, [%s])\n' % (count, rows), made)
    return tuple(made['answer_%d' % count] for count in range(UNROLLED + 1))


FEW_NAMES = few_names()


# The component analyses: the native half answers with one block of 32-bit
# words, every name of the answer cut from one UTF-8 text at its end:
#   words[0] analysed, words[1] the text's length in bytes, words[2] the
#   number of words, then per list its row count and rows, each name as its
#   length in characters.
SOURCE, SCOPE_WRITES, MEMBERS = 0, 1, 2
FACTS_SIGNATURE = 'int64_t(*)(char *, size_t, int, uint32_t * *, void *)'
RELEASE_SIGNATURE = 'void(*)(uint32_t *)'


def make_component_entries(natives, facts_address, release_address, memory, memory_address):
    # `memory` owns the memory at `memory_address` that the analyses keep
    # between calls; the entries hold it for as long as they live.
    if _cffi_backend is None:
        return natives
    ffi = _cffi_backend.FFI()
    facts = ffi.cast(FACTS_SIGNATURE, facts_address)
    kept = ffi.cast('void *', memory_address)
    release = ffi.cast(RELEASE_SIGNATURE, release_address)
    cell_type = ffi.typeof('uint32_t *[1]')
    new = ffi.new
    unpack = ffi.unpack
    cast = ffi.cast

    def answer(what, args, kwargs, owner=memory):
        # None when the native function must answer. `owner` keeps the
        # memory behind `kept` alive as long as this function.
        if len(args) != 1 or kwargs or type(args[0]) is not str:
            return None
        try:
            data = args[0].encode('utf-8')
        except UnicodeEncodeError:
            return None
        cell = new(cell_type)
        if facts(data, len(data), what, cell, kept) < 0:
            return None
        block = cell[0]
        try:
            count = block[2]
            words = unpack(block, count)
            try:
                names = unpack(cast('char *', block) + 4 * count, words[1]).decode('utf-8')
            except UnicodeDecodeError:
                return None
        finally:
            release(block)
        return build(what, words, names)

    def wrap(native, what):
        def entry(*args, **kwargs):
            result = answer(what, args, kwargs)
            if result is None:
                return native(*args, **kwargs)
            return result
        for name in ('__name__', '__qualname__', '__doc__', '__module__', '__text_signature__'):
            setattr(entry, name, getattr(native, name))
        return entry

    return tuple(wrap(native, what) for what, native in enumerate(natives))


def build(what, v, names):
    analysed = v[0] == 1
    k = 3
    t = 0
    if what == SOURCE:
        uses = []
        for _ in range(v[k]):
            e = t + v[k + 1]
            uses.append((names[t:e], v[k + 2], v[k + 3]))
            t = e
            k += 3
        k += 1
        bindings = []
        for _ in range(v[k]):
            key_end = t + v[k + 1]
            local_end = key_end + v[k + 2]
            count = v[k + 5]
            first = k + 6
            references = [(v[first + 2 * i], v[first + 2 * i + 1]) for i in range(count)]
            bindings.append((names[t:key_end], names[key_end:local_end], v[k + 3], v[k + 4], references))
            t = local_end
            k = first + 2 * count - 1
        k += 1
    if what == MEMBERS:
        members = []
        for _ in range(v[k]):
            context_end = t + v[k + 1]
            member_end = context_end + v[k + 2]
            members.append((names[t:context_end], names[context_end:member_end],
                            v[k + 3], v[k + 4], v[k + 5], v[k + 6]))
            t = member_end
            k += 6
        return (analysed, members)
    writes = []
    for _ in range(v[k]):
        e = t + v[k + 1]
        writes.append((names[t:e], v[k + 2], v[k + 3], v[k + 4], v[k + 5]))
        t = e
        k += 5
    if what == SCOPE_WRITES:
        return writes
    return (analysed, uses, bindings, writes)
)py";

// The native half, called without the C API. Answers with the number of
// free names, and when the buffer has room for them (four words each) their
// starts and ends in characters (the same as in bytes when the caller says
// that the text is ASCII), then in bytes; -1 when the text is not
// analysed; -2 when the native function must answer (a name written with
// escapes is not the text it spans; the analysis failed to allocate).
std::int64_t browser_positions(const char* text, std::size_t size, int mode, int ascii, std::uint32_t* out,
                               std::size_t capacity) noexcept {
  // The function is noexcept and is called through a foreign function interface, so an exception
  // that left it would end the process. The catch below turns it into -2 instead.
  try {
    const std::string_view view(text, size);
    // Here the mode is a number, 0 for an expression and otherwise a statement. The
    // interpreter-side entry sends just 0 or 1 and leaves other modes to the native function.
    const script::BrowserSourceAnalysis analysis = script::analyze_browser_source(
        view, mode == 0 ? script::BrowserMode::Expression : script::BrowserMode::Statement);
    if (!analysis.analysed) return -1;
    const std::size_t count = analysis.identifiers.size();
    for (const script::IdentifierUse& u : analysis.identifiers) {
      if (view.substr(u.range.start, u.range.end - u.range.start) != u.name) return -2;
    }
    // Nothing is written when the answer does not fit. With 20 names, 80 words are needed but the
    // first buffer has 64, so 20 comes back, the interpreter makes a buffer of 80 words and calls
    // again.
    if (count * 4 > capacity) return static_cast<std::int64_t>(count);
    // Keeping both positions lets each step count just the text since the last start, so a long
    // text is not counted again for each name. It relies on the starts not decreasing, or the
    // difference below would wrap around.
    std::size_t byte = 0, chars = 0;  // the last start, in bytes and in characters
    for (const script::IdentifierUse& u : analysis.identifiers) {
      // The caller sets this when the text has as many bytes as characters, so the byte offsets
      // serve as character offsets and no counting is needed.
      if (ascii) {
        *out++ = u.range.start;
        *out++ = u.range.end;
      } else {
        // For `é + b` in UTF-8, `b` starts at byte 5, and the five bytes before it hold four
        // characters. Its words are therefore 4, 5 for characters and 5, 6 for bytes, while `é`
        // itself gives 0, 1 and 0, 2.
        chars += utf8::count_chars(view.substr(byte, u.range.start - byte));
        // Moved only after the count, which needs the old start as its base.
        byte = u.range.start;
        *out++ = static_cast<std::uint32_t>(chars);
        *out++ = static_cast<std::uint32_t>(chars + utf8::count_chars(u.name));
      }
      *out++ = u.range.start;
      *out++ = u.range.end;
    }
    return static_cast<std::int64_t>(count);
  } catch (...) {
    // The native function then repeats the analysis with the interpreter at hand and can raise the
    // proper exception.
    return -2;
  }
}

// The answers of the component analyses as one block for the interpreter
// (see `make_component_entries`): the words, then the names' UTF-8 text.
class PackedAnswer {
 public:
  // Three header words come first. The analysed flag is known now; the two zeros hold the places
  // of the text length and the word count, which finish fills in.
  explicit PackedAnswer(bool analysed) : words_{analysed ? 1u : 0u, 0, 0} {}

  // Must be called before the rows it counts, also for an empty list, because the reader finds
  // each list by the count in front of it.
  void rows(std::size_t count) { words_.push_back(static_cast<std::uint32_t>(count)); }
  // Names are joined with no separator, so the reader depends on the lengths and on meeting the
  // names in the order they were added. The length is in characters because it cuts decoded text:
  // `é` then `b` give three bytes but the lengths 1 and 1, cut as [0:1] and [1:2].
  void name(std::string_view name) {
    names_.append(name);
    words_.push_back(static_cast<std::uint32_t>(utf8::count_chars(name)));
  }
  void number(std::uint32_t n) { words_.push_back(n); }
  void range(ByteRange r) {
    words_.push_back(r.start);
    words_.push_back(r.end);
  }

  // A block of malloc's, released by component_release; null when out of memory.
  std::uint32_t* finish() {
    // Both totals are known only now. The word count includes the header, which is how the reader
    // finds the text: an answer with one empty list has 4 words, so its text begins at byte 16.
    words_[1] = static_cast<std::uint32_t>(names_.size());
    words_[2] = static_cast<std::uint32_t>(words_.size());
    const std::size_t bytes = words_.size() * 4;
    // The content is copied out because the vector and string die with this object, while the
    // block must last until the interpreter has unpacked it.
    auto* block = static_cast<std::uint32_t*>(std::malloc(bytes + names_.size() + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, words_.data(), bytes);
    // The cast to char* makes the offset count bytes; on the uint32_t pointer it would advance
    // four times too far.
    std::memcpy(reinterpret_cast<char*>(block) + bytes, names_.data(), names_.size());
    return block;
  }

 private:
  std::vector<std::uint32_t> words_;
  std::string names_;
};

// Each row takes three words, the name's length and its range. `build` steps by 3 for this list,
// so a new field here needs a change there too.
void pack_uses(PackedAnswer& out, const std::vector<script::IdentifierUse>& uses) {
  out.rows(uses.size());
  for (const auto& u : uses) {
    out.name(u.name);
    out.range(u.range);
  }
}

// Five words per row, matching the step of 5 in `build`.
void pack_writes(PackedAnswer& out, const std::vector<script::ScopeWrite>& writes) {
  out.rows(writes.size());
  for (const auto& w : writes) {
    out.name(w.name);
    out.range(w.name_range);
    out.range(w.value);
  }
}

// The native half of the component analyses, called without the C API:
// `what` is 0 for analyze_component_source, 1 for its scope writes, 2 for
// analyze_component_members; `kept` is the module's KeptMemory. Stores the
// answer's block in `*block` and returns 0, or returns -2 when the native
// function must answer (a failed analysis, a text of 4 GiB or more, no memory).
std::int64_t component_facts(const char* text, std::size_t size, int what, std::uint32_t** block,
                             void* kept) noexcept {
  try {
    *block = nullptr;
    // Offsets are 32-bit words, so a longer text is turned away before the analysis starts. *block
    // is already null by then.
    if (!fits_offsets(size)) return -2;
    const std::string_view view(text, size);
    // Declared before the results so that they are destroyed first and the memory is given back
    // last. If something throws, unwinding returns the memory before the catch runs. With `kept`
    // null or busy, the lease gives null.
    const MemoryLease memory(static_cast<KeptMemory*>(kept));
    // Value 2 has an analysis of its own. The other values share one analysis and differ only in
    // which of its lists are packed.
    if (what == 2) {
      auto members = script::analyze_component_members(view, memory.get());
      if (!members.ok()) return -2;
      PackedAnswer out(members->analysed);
      out.rows(members->members.size());
      for (const auto& m : members->members) {
        out.name(m.context_name);
        out.name(m.member_name);
        out.range(m.object);
        out.range(m.member);
      }
      *block = out.finish();
    } else {
      auto facts = script::analyze_component_source(view, memory.get());
      if (!facts.ok()) return -2;
      PackedAnswer out(facts->analysed);
      // For scope writes alone the first two lists are left out entirely, not sent as empty ones.
      // The count of writes is then the word right after the header, where `build` starts to read.
      if (what == 0) {
        pack_uses(out, facts->free_identifiers);
        out.rows(facts->bindings.size());
        for (const auto& f : facts->bindings) {
          out.name(f.key);
          out.name(f.local_name);
          out.range(f.binding);
          // The reference count stands ahead of the pairs since rows differ in length. A binding
          // with two references takes 5 + 4 = 9 words, and `build` moves on by the same 5 + 2 *
          // count.
          out.number(static_cast<std::uint32_t>(f.references.size()));
          for (const ByteRange& r : f.references) out.range(r);
        }
      }
      pack_writes(out, facts->scope_writes);
      *block = out.finish();
    }
    // On 0 the caller owns the block and must pass it to component_release. On -2 there is no
    // block to release.
    return *block == nullptr ? -2 : 0;
  } catch (...) {
    return -2;
  }
}

// Pairs with the malloc in PackedAnswer::finish; a null block is allowed, since free ignores it.
void component_release(std::uint32_t* block) noexcept { std::free(block); }
#endif

// ---- analyze_component_source(input), analyze_component_scope_writes(input) -------

const Signature kSourceSignature{"analyze_component_source()", {{"input"}}};
const Signature kScopeWritesSignature{"analyze_component_scope_writes()", {{"input"}}};

// The shared first half of the two functions below: it converts the argument, analyses it and
// turns failures into Python errors, so both raise the same ones.
PyResult<script::ComponentSourceFacts> component_source_facts(PyObject* module, PyObject* arg) {
  auto input = to_text(arg);
  if (!input.ok()) return fail(argument_error("input", std::move(input).error()));
  // This lease ends when the function returns, before the callers make their rows. The facts
  // handed back must therefore not refer to the kept memory.
  const MemoryLease memory(module);
  auto facts = script::analyze_component_source(input->view(), memory.get());
  if (!facts.ok()) return fail(PyError::from(std::move(facts).error()));
  return std::move(facts).value();
}

PyResult<Ref> analyze_component_source(PyObject* module, const Args& args) {
  ZELVO_TRY(script::ComponentSourceFacts facts, component_source_facts(module, args[0]));
  ZELVO_TRY(Ref uses, identifier_ranges_to_py_list(facts.free_identifiers));
  ZELVO_TRY(Ref bindings, component_source_facts_to_py_list(facts.bindings));
  ZELVO_TRY(Ref writes, scope_writes_to_py_list(facts.scope_writes));
  // The item order is fixed by the callers of the Python function and is repeated in the last line
  // of `build`, so both have to change together.
  return py_tuple({py_bool(facts.analysed), std::move(uses), std::move(bindings), std::move(writes)});
}

// Runs the complete source analysis and converts just one of its lists. The analysed flag is not
// passed on, so the caller gets a plain list.
PyResult<Ref> analyze_component_scope_writes(PyObject* module, const Args& args) {
  ZELVO_TRY(script::ComponentSourceFacts facts, component_source_facts(module, args[0]));
  return scope_writes_to_py_list(facts.scope_writes);
}

ZELVO_FASTCALL_ENTRY(analyze_component_source_entry, kSourceSignature, analyze_component_source)
ZELVO_FASTCALL_ENTRY(analyze_component_scope_writes_entry, kScopeWritesSignature, analyze_component_scope_writes)

// ---- analyze_component_members(input) ----------------------------------------------

const Signature kMembersSignature{"analyze_component_members()", {{"input"}}};

PyResult<Ref> analyze_component_members(PyObject* module, const Args& args) {
  auto input = to_text(args[0]);
  if (!input.ok()) return fail(argument_error("input", std::move(input).error()));
  // Unlike in component_source_facts, this lease lasts until the rows are made, as both happen in
  // one function. It is declared before `members`, so the result is destroyed before another call
  // can take the memory.
  const MemoryLease memory(module);
  auto members = script::analyze_component_members(input->view(), memory.get());
  if (!members.ok()) return fail(PyError::from(std::move(members).error()));
  ZELVO_TRY(Ref list, component_members_to_py_list(members->members));
  return py_tuple({py_bool(members->analysed), std::move(list)});
}

ZELVO_FASTCALL_ENTRY(analyze_component_members_entry, kMembersSignature, analyze_component_members)

PyCFunction fastcall(PyObject* (*fn)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
  // Going through void (*)() avoids the compiler's warning about casting between function types
  // that do not match. The result may be called only under METH_FASTCALL | METH_KEYWORDS, which
  // makes the interpreter use the real signature.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// The function objects point at these definitions for as long as they live, and
// add_component_entries also reads their names, so they stay at namespace scope.
PyMethodDef kAnalyzeBrowserSourceDef = {
    "analyze_browser_source", fastcall(analyze_browser_source_entry), METH_FASTCALL | METH_KEYWORDS,
    "analyze_browser_source(input, mode)\n--\n\n"
    "Parse one Alpine expression/statement and return exact free identifier ranges.",
};
PyMethodDef kAnalyzeComponentSourceDef = {
    "analyze_component_source", fastcall(analyze_component_source_entry), METH_FASTCALL | METH_KEYWORDS,
    "analyze_component_source(input)\n--\n\n"
    "Return detached source facts for runtime `$component` initializers.",
};
PyMethodDef kAnalyzeComponentScopeWritesDef = {
    "analyze_component_scope_writes", fastcall(analyze_component_scope_writes_entry),
    METH_FASTCALL | METH_KEYWORDS,
    "analyze_component_scope_writes(input)\n--\n\n"
    "Return direct synchronous `$component` scope writes and their source ranges.",
};
PyMethodDef kAnalyzeComponentMembersDef = {
    "analyze_component_members", fastcall(analyze_component_members_entry), METH_FASTCALL | METH_KEYWORDS,
    "analyze_component_members(input)\n--\n\n"
    "Return proven context members and their exact authored UTF-8 byte ranges.",
};

#if ZELVO_ON_PYPY
PyResult<void> add_browser_entry(PyObject* module) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  // Made but not published directly: the entry calls it as its fallback and copies its name,
  // docstring and module from it. Binding it to the module supplies the first argument that the
  // native functions receive.
  Ref native = Ref::steal(PyCFunction_NewEx(&kAnalyzeBrowserSourceDef, module, module_name.get()));
  if (!native) return fail_fetch();
  // The address crosses as an int, which carries no type. The parameters of browser_positions must
  // therefore agree with the SIGNATURE string that the Python side casts it to.
  Ref address = Ref::steal(PyLong_FromVoidPtr(reinterpret_cast<void*>(&browser_positions)));
  if (!address) return fail_fetch();
  ZELVO_TRY(Ref globals, run_python_source(kBrowserEntrySource));
  // A borrowed reference that `globals` keeps alive, so it needs no release. A missing key sets no
  // Python exception, hence the error made here.
  PyObject* make_entry = PyDict_GetItemString(globals.get(), "make_entry");
  if (make_entry == nullptr) return fail(PyError::internal("browser analysis entry missing"));
  // The null marks the end of the variable arguments. When _cffi_backend cannot be imported,
  // make_entry returns the native function, and that is what gets published.
  Ref entry = Ref::steal(PyObject_CallFunctionObjArgs(make_entry, native.get(), address.get(), nullptr));
  if (!entry) return fail_fetch();
  return add_member(module, "analyze_browser_source", entry.get());
}

PyResult<void> add_component_entries(PyObject* module, PyObject* memory) {
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return fail_fetch();
  // The order is a contract: the Python side numbers the natives by position and sends that number
  // as `what`. Index 0 is the source, 1 the scope writes and 2 the members, so swapping two
  // entries would return the wrong kind of answer under a name.
  PyMethodDef* defs[] = {&kAnalyzeComponentSourceDef, &kAnalyzeComponentScopeWritesDef,
                         &kAnalyzeComponentMembersDef};
  Ref natives = Ref::steal(PyTuple_New(3));
  if (!natives) return fail_fetch();
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyObject* fn = PyCFunction_NewEx(defs[i], module, module_name.get());
    if (fn == nullptr) return fail_fetch();
    // The tuple takes over the reference. If a later function cannot be made, destroying the tuple
    // releases those already stored.
    PyTuple_SET_ITEM(natives.get(), i, fn);
  }
  Ref facts = Ref::steal(PyLong_FromVoidPtr(reinterpret_cast<void*>(&component_facts)));
  Ref release = Ref::steal(PyLong_FromVoidPtr(reinterpret_cast<void*>(&component_release)));
  if (!facts || !release) return fail_fetch();
  ZELVO_TRY(Ref globals, run_python_source(kBrowserEntrySource));
  PyObject* make = PyDict_GetItemString(globals.get(), "make_component_entries");
  if (make == nullptr) return fail(PyError::internal("component analysis entries missing"));
  // The bare address does not keep the memory alive. That is why the capsule is passed beside it
  // in the call below, where the Python function holds it as a default argument.
  Ref memory_address = Ref::steal(PyLong_FromVoidPtr(PyCapsule_GetPointer(memory, kMemoryCapsule)));
  if (!memory_address) return fail_fetch();
  Ref entries = Ref::steal(PyObject_CallFunctionObjArgs(make, natives.get(), facts.get(), release.get(), memory,
                                                        memory_address.get(), nullptr));
  if (!entries) return fail_fetch();
  // PyTuple_GET_SIZE and PyTuple_GET_ITEM do no type check of their own, so the type is tested
  // first. The natives returned without _cffi_backend pass too, being a tuple of three.
  if (!PyTuple_Check(entries.get()) || PyTuple_GET_SIZE(entries.get()) != 3) {
    return fail(PyError::internal("component analysis entries malformed"));
  }
  for (Py_ssize_t i = 0; i < 3; ++i) {
    // The public name comes from the definition with the same index, which keeps each entry under
    // the name of the native function it wraps.
    ZELVO_TRY_VOID(add_member(module, defs[i]->ml_name, PyTuple_GET_ITEM(entries.get(), i)));
  }
  return {};
}
#endif

}  // namespace

PyResult<void> register_script_analysis(PyObject* module) {
  ZELVO_TRY(Ref memory, new_kept_memory());
  // The module takes its own reference, so the capsule survives the end of this function. The
  // attribute is what a MemoryLease made from the module looks up, so removing it costs later
  // calls the reuse, not their results.
  if (PyObject_SetAttrString(module, kMemoryAttribute, memory.get()) < 0) return fail_fetch();
#if ZELVO_ON_PYPY
  ZELVO_TRY_VOID(add_browser_entry(module));
  // Needs the capsule itself, since these entries pass the memory's address directly instead of
  // looking up the module's attribute. The browser entry above takes no memory because its
  // analysis uses none of the kept kind.
  ZELVO_TRY_VOID(add_component_entries(module, memory.get()));
#else
  ZELVO_TRY_VOID(add_function(module, &kAnalyzeBrowserSourceDef));
  for (PyMethodDef* def : {&kAnalyzeComponentSourceDef, &kAnalyzeComponentScopeWritesDef,
                           &kAnalyzeComponentMembersDef}) {
    ZELVO_TRY_VOID(add_function(module, def));
  }
#endif
  return {};
}

}  // namespace zelvo::binding
