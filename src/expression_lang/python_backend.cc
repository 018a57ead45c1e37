// The Python back-end of the template's expression language.
#include "expression_lang/language.h"

namespace zelvo::lang {

namespace {

class PythonLanguage final : public ExpressionLanguage {
 public:
  LangResult<ParsedExpressionInfo> parse_expression(std::string_view) const override {
    return fail(std::string("Python expression parsing is not available in this build"));
  }
  LangResult<LoopVariables> extract_for_loop_variables(std::string_view) const override {
    return fail(std::string("Python loop variable extraction is not available in this build"));
  }
  LangResult<std::string> generate_code(CodeNodes nodes) const override {
    return generate_python_code(nodes);
  }
};

const PythonLanguage kPython;

}  // namespace

const ExpressionLanguage& python_backend() { return kPython; }

}  // namespace zelvo::lang
