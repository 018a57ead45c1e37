// Placeholder until the verification steps land: every result is accepted.
#include "template_format/verification.h"

namespace zelvo::template_format {

FormatStatus verify_formatted_output(std::string_view, const ast::ParseOptions&,
                                     const FormatPassResult&) {
  return {};
}

}  // namespace zelvo::template_format
