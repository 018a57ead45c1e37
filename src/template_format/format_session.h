// What one format call computes more than once.
//
// A call formats the input twice, reruns the passes over the output and
// projects both texts, so the same texts come back again and again: the
// input, every intermediate text and the output. Parsing a text with its
// foreign spans is a pure function of the two, and so is the formatting of a
// Python region; the session keeps the results for the length of one call so
// that each is computed once. It keeps the parsed trees of the last few texts
// only, so that a call of many passes holds no more than a few trees at once.
//
// With each tree it keeps what planning computes from the text and the tree
// alone (walk.h), and the tree's plan: a plan is a pure function of the text,
// its tree and its foreign spans (the parse's), so the verification's
// comment, protected-byte and verbatim checks and its further pass over the
// output take the plans that the call's first run made of the same texts. Its
// second run of the passes from the input plans every text again (`replan`):
// that run is the proof that planning is deterministic.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/edit_plan.h"
#include "template_format/format_error.h"
#include "template_format/python_regions.h"
#include "template_format/value_projection.h"
#include "template_format/walk.h"
#include "template_grammar/parse_error.h"

namespace zelvo::template_format {

class FormatSession {
 public:
  // Templates are parsed with names read by the character database `unicode`.
  explicit FormatSession(python::UnicodeVersion unicode = python::kNewestUnicode)
      : unicode_(unicode) {}
  FormatSession(const FormatSession&) = delete;
  FormatSession& operator=(const FormatSession&) = delete;

  PythonFormatCache& python() { return python_; }
  PythonProjectionMemo& projections() { return projections_; }

  // The formatter's parse (`parse_for_formatter`) of `text` with `options`,
  // shared with the session while it keeps it. A failure is not kept.
  grammar::ParseResult<std::shared_ptr<const ast::Template>> parse(std::string_view text,
                                                                   const ast::ParseOptions& options);

  // The number of parses the session could not answer from what it kept.
  std::size_t parses() const { return parses_; }

  // The planning inputs of `tree`, a tree that `parse` returned and the
  // session still keeps; null for any other tree.
  PlanningInputs* planning_inputs(const ast::Template& tree);

  // The text of `tree`, a tree that `parse` returned and the session still
  // keeps: the very bytes its tokens view where the parse kept them, so that
  // a check of a token against the text finds it in place. Equal to the text
  // that was parsed; valid while the session keeps the tree. For any other
  // tree, `fallback`.
  std::string_view text_of(const ast::Template& tree, std::string_view fallback) const;

  // The plan of `tree`, a tree that `parse` returned, over its text with the
  // foreign spans it was parsed with: made once while the session keeps the
  // tree. A failure is not kept. Any other tree is planned over `text` with
  // `foreign_spans` each time.
  FormatResult<std::shared_ptr<const EditPlan>> plan(const ast::Template& tree, std::string_view text,
                                                     const std::vector<ast::ForeignSpan>& foreign_spans);
  // The plan of `tree` made again from the tree (with the planning inputs the
  // session keeps), whether or not it keeps one: what the proof's second run
  // of the passes plans, to show that planning is deterministic. Not kept.
  FormatResult<std::shared_ptr<const EditPlan>> replan(const ast::Template& tree, std::string_view text,
                                                       const std::vector<ast::ForeignSpan>& foreign_spans);

  // The number of plans the session could not answer from what it kept.
  std::size_t plans() const { return plans_; }

  static constexpr std::size_t kKeptTrees = 4;

 private:
  struct Parsed {
    std::string_view text;  // the tree's own text, or `copy`
    std::string copy;       // when the tree keeps no text of its own
    ast::ParseOptions options;
    std::shared_ptr<const ast::Template> tree;
    std::unique_ptr<PlanningInputs> inputs;  // made when the tree is first planned
    std::shared_ptr<const EditPlan> plan;    // made when the tree is first planned
  };
  python::UnicodeVersion unicode_;
  PythonFormatCache python_;
  PythonProjectionMemo projections_;
  std::deque<Parsed> parsed_;  // oldest first
  std::size_t parses_ = 0;
  std::size_t plans_ = 0;
};

}  // namespace zelvo::template_format
