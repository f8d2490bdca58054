#include "config_file.h"

#include <unistd.h>

#include "conf/files.h"
#include "conf/secret_string.h"
#include "output.h"
#include "platform/env.h"
#include "platform/wiped_registers.h"
#include "record/config_check.h"

namespace zantproxy::tool {

int ReadStandardInput(WipedText& text) {
  text.clear();
  core::Env& env = core::Env::Default();
  auto st = env.Fstat(STDIN_FILENO);
  if (!st.ok()) return st.error();
  core::SecretString read;
  core::Status status = core::ReadWholeFile(env, STDIN_FILENO, *st, read.buffer());
  if (status.ok()) text.append(read.view());
  // It may hold the password, which the append moved through them.
  core::WipeRegisters();
  return status.error();
}

std::string ProblemNote(std::string_view name, const core::ConfigProblem& problem) {
  return Escaped(name) + ":" + std::to_string(problem.line) + ": " + Escaped(problem.problem);
}

bool NoteConfigProblems(std::string_view name, std::string_view text) {
  std::vector<core::ConfigProblem> problems = core::CheckConfig(text);
  for (const core::ConfigProblem& p : problems) Note(ProblemNote(name, p));
  return !problems.empty();
}

}  // namespace zantproxy::tool
