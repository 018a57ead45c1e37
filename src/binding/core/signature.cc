/*
 * Matches a call's arguments to a signature by index and name alone, and words the errors.
 * Positional arguments fill the leading slots, then each keyword is looked up and marks its slot
 * in the same `filled` table. That table then shows which required parameters are still empty. The
 * first failed check returns, so a call with several mistakes reports one kind.
 */
#include "binding/core/signature.h"

namespace zelvo::binding {

std::size_t Signature::positional_count() const {
  std::size_t n = 0;
  for (const auto& p : params) n += !p.keyword_only;
  return n;
}

std::size_t Signature::required_positional_count() const {
  std::size_t n = 0;
  for (const auto& p : params) n += !p.keyword_only && p.required;
  return n;
}

std::ptrdiff_t Signature::find(std::string_view name) const {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::string quoted_name_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) out += " and ";
      else if (i + 1 == names.size()) out += ", and ";
      else out += ", ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

namespace {

// With `what` as "positional" and two names, the text after the display name reads " missing 2
// required positional arguments: 'a' and 'b'".
std::string missing_error(const Signature& sig, std::string_view what,
                          std::span<const std::string_view> names) {
  std::string msg(sig.display_name);
  msg += " missing " + std::to_string(names.size()) + " required ";
  msg += what;
  msg += names.size() == 1 ? " argument: " : " arguments: ";
  msg += quoted_name_list(names);
  return msg;
}

}  // namespace

Result<BindPlan> bind_arguments(const Signature& sig, std::size_t positional,
                                std::span<const std::string_view> keywords) {
  const std::size_t npos = sig.positional_count();
  if (positional > npos) {
    const std::size_t required = sig.required_positional_count();
    std::string msg(sig.display_name);
    // Equal counts mean no positional parameter is optional, so one number is enough. With one
    // required and one optional, three arguments give "takes from 1 to 2 positional arguments but
    // 3 were given".
    if (required == npos) {
      msg += " takes " + std::to_string(npos) + " positional arguments but ";
    } else {
      msg += " takes from " + std::to_string(required) + " to " + std::to_string(npos) +
             " positional arguments but ";
    }
    msg += std::to_string(positional) + (positional == 1 ? " was given" : " were given");
    return fail(Error::type(std::move(msg)));
  }

  BindPlan plan;
  plan.filled.assign(sig.params.size(), false);
  // The index stays in range because `positional` is at most `npos`. It names the right parameter
  // only while keyword-only ones come last in `params`.
  for (std::size_t i = 0; i < positional; ++i) plan.filled[i] = true;
  plan.keyword_slots.reserve(keywords.size());
  for (std::string_view kw : keywords) {
    std::ptrdiff_t slot = sig.find(kw);
    if (slot < 0) {
      return fail(Error::type(std::string(sig.display_name) +
                              " got an unexpected keyword argument '" + std::string(kw) + "'"));
    }
    // Catches a parameter already filled by position and also a keyword given twice, since each
    // accepted keyword marks its slot.
    if (plan.filled[static_cast<std::size_t>(slot)]) {
      return fail(Error::type(std::string(sig.display_name) +
                              " got multiple values for argument '" + std::string(kw) + "'"));
    }
    plan.filled[static_cast<std::size_t>(slot)] = true;
    // Slots are pushed in keyword order, so `keyword_slots[k]` belongs to `keywords[k]`.
    plan.keyword_slots.push_back(static_cast<std::uint16_t>(slot));
  }

  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    const auto& p = sig.params[i];
    if (!p.keyword_only && p.required && !plan.filled[i]) missing.push_back(p.name);
  }
  if (!missing.empty()) return fail(Error::type(missing_error(sig, "positional", missing)));
  // `missing` is still empty here, so it can be reused without clearing.
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    const auto& p = sig.params[i];
    if (p.keyword_only && p.required && !plan.filled[i]) missing.push_back(p.name);
  }
  if (!missing.empty()) return fail(Error::type(missing_error(sig, "keyword", missing)));
  return plan;
}

}  // namespace zelvo::binding
