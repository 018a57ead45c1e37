#include "template_format/verification.h"

#include <memory>
#include <optional>

#include "template_format/comments.h"
#include "template_format/contract_projection.h"
#include "template_format/suppression.h"
#include "template_format/walk.h"

namespace zelvo::template_format {
namespace {

FormatError contract_error(const ProjectionError& e) {
  return invariant_error("formatted template changed the structural layout contract: " + e.display());
}

}  // namespace

FormatStatus verify_formatted_output(std::string_view source, const ast::ParseOptions& config,
                                     const FormatPassResult& first, VerificationFault fault,
                                     FormatSession* session) {
  std::optional<FormatSession> own;
  if (!session) session = &own.emplace();
  const std::string_view output = first.text;

  // 1. The passes are deterministic: a second run from the input plans every
  // text again (from the session's parses) and must reach the same output.
  {
    auto second = run_format_passes(source, config, session, Planning::Again);
    if (!second.ok()) {
      return fail(invariant_error("formatter could not reproduce its edit plan during verification: " +
                                  second.error().message));
    }
    if (fault == VerificationFault::Replan) second->text += ' ';
    if (second->text != output || second->options != first.options) {
      return fail(invariant_error("formatted template does not match the deterministic structural edit plan"));
    }
  }

  // 2. The contract projection is unchanged. Both texts are parsed through
  // the session, which parsed them for the passes already, and the output's
  // tree serves steps 2 to 4: the parse is the formatter's own, so a text
  // that the projection parsed reparses in step 3 alike.
  auto out_tree = session->parse(output, first.options);
  {
    auto in_tree = session->parse(source, config);
    if (!in_tree.ok()) return fail(contract_error(projection_parse_failed(in_tree.error())));
    auto before = project_document(session->text_of(**in_tree, source), **in_tree, &session->projections(),
                                   session->planning_inputs(**in_tree));
    if (!before.ok()) return fail(contract_error(before.error()));
    if (!out_tree.ok()) {
      ProjectionError e;
      e.kind = ProjectionError::Kind::ParseFailed;
      e.message = parse_error_text(out_tree.error());
      return fail(contract_error(e));
    }
    auto after = project_document(session->text_of(**out_tree, output), **out_tree, &session->projections(),
                                  session->planning_inputs(**out_tree));
    if (!after.ok()) return fail(contract_error(after.error()));
    if (fault == VerificationFault::Contract) after->comments.push_back({CommentKind::Template, "{# injected #}"});
    if (*before != *after) return fail(contract_error(projection_changed(*before, *after)));
  }

  // 3. The output parses.
  if (fault == VerificationFault::Reparse) {
    const std::string damaged = std::string(output) + "{{";
    auto reparsed = parse_for_formatter(damaged, first.options);
    if (!reparsed.ok()) {
      return fail(invariant_error("formatted template did not reparse: " + parse_error_text(reparsed.error())));
    }
  }

  // 4. The output's comments can be associated.
  std::shared_ptr<const ast::Template> tree = *out_tree;
  if (fault == VerificationFault::Association) {
    auto damaged = std::make_shared<ast::Template>(*tree);
    ast::Comment stray;
    stray.token.content = "{# stray #}";
    stray.token.start_index = 0;
    stray.token.end_index = 11;
    stray.value = stray.token;
    damaged->mutable_comments().push_back(std::move(stray));
    tree = std::move(damaged);
  }
  // The passes planned the output already, with the same spans, when they
  // stopped at it: that plan serves unless the tree was damaged above.
  std::shared_ptr<const EditPlan> known;
  std::optional<EditPlan> planned;
  if (fault == VerificationFault::Association) {
    ZELVO_TRY(planned, plan_format_edits(output, *tree, first.options.foreign_spans, &session->python()));
  } else {
    ZELVO_TRY(known, session->plan(*tree, session->text_of(*tree, output), first.options.foreign_spans));
    if (fault == VerificationFault::CommentInventory || fault == VerificationFault::ProtectedBytes ||
        fault == VerificationFault::VerbatimBody) {
      planned.emplace(*known);
    }
  }
  EditPlan* editable = planned ? &*planned : nullptr;
  const EditPlan& out_plan = planned ? *planned : *known;

  // 5. Markup comments are unchanged.
  if (fault == VerificationFault::CommentInventory) {
    editable->comments[{output.size() + 1, output.size() + 2, CommentKind::Template}] =
        CommentAssociation{std::nullopt, std::nullopt, "{# injected #}", CommentKind::Template,
                           CommentPlacement::OwnLine};
  }
  if (!comment_inventories_equal(build_comment_inventory(first.first_plan->comments),
                                 build_comment_inventory(out_plan.comments))) {
    return fail(invariant_error("formatted template changed the canonical markup comment inventory"));
  }

  // 6. Protected bytes are unchanged.
  if (fault == VerificationFault::ProtectedBytes) editable->protected_ranges.push_back({0, 0, kProtectedDisabled});
  {
    ZELVO_TRY(std::vector<std::string> before, collect_protected_texts(source, first.first_plan->protected_ranges));
    ZELVO_TRY(std::vector<std::string> after, collect_protected_texts(output, out_plan.protected_ranges));
    if (before != after) {
      return fail(invariant_error("formatted template changed protected suppression bytes"));
    }
  }

  // 7. Verbatim bodies are unchanged.
  if (fault == VerificationFault::VerbatimBody) editable->verbatim_bodies.emplace_back("injected");
  if (first.first_plan->verbatim_bodies != out_plan.verbatim_bodies) {
    return fail(invariant_error("formatted template changed a verbatim body"));
  }

  // 8. One more run changes nothing.
  {
    auto third = run_format_passes(output, first.options, session);
    if (!third.ok()) {
      return fail(invariant_error("formatted template failed its second pass: " + third.error().message));
    }
    if (fault == VerificationFault::Idempotence) third->text += ' ';
    if (third->text != output || third->options != first.options) {
      return fail(invariant_error("formatted template was not byte-idempotent"));
    }
  }
  return {};
}

}  // namespace zelvo::template_format
