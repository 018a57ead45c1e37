// The proof of a formatted result before it is returned.
//
// Eight steps, in order, each refusing the result with a `FormatError`: the
// passes are deterministic, the contract projection is unchanged, the output
// parses, its comments can be associated, its markup comments, protected
// bytes and verbatim bodies are unchanged, and one more run changes nothing.
// There is no way to skip them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/passes.h"

namespace zelvo::template_format {

// For tests of the proof itself: damages what one step checks, so that the
// step must refuse an otherwise sound result.
enum class VerificationFault : std::uint8_t {
  None,
  Replan,            // step 1: the second run's text gains a byte
  Contract,          // step 2: the output's projection gains a comment
  Reparse,           // step 3: the output to reparse gains an unclosed "{{"
  Association,       // step 4: the output's tree lists a comment that is not in its text
  CommentInventory,  // step 5: the output plan's comment map gains a template comment
  ProtectedBytes,    // step 6: the output plan gains a protected range
  VerbatimBody,      // step 7: the output plan gains a verbatim body
  Idempotence,       // step 8: the further pass's text gains a byte
};

// Proves `first` (the driver's run over `source` with `config`): the passes are
// deterministic, the structure is unchanged, the output parses and reformats to
// itself, and comments, protected bytes and verbatim bodies are unchanged.
// The reruns and the projections parse and format Python regions through
// `session` when there is one (the driver's, so that they do not parse or
// format again what its run did).
FormatStatus verify_formatted_output(std::string_view source, const ast::ParseOptions& config,
                                     const FormatPassResult& first,
                                     VerificationFault fault = VerificationFault::None,
                                     FormatSession* session = nullptr);

}  // namespace zelvo::template_format
