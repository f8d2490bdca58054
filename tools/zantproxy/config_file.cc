#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.h"
#include "record/config_check.h"

namespace zantproxy::tool {
namespace {

constexpr int kNotRegular = -1;

int ReadAll(int fd, WipedText& text) {
  char block[4096];
  int why = 0;
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = errno;
    if (n <= 0) break;
    text.append(std::string_view(block, static_cast<size_t>(n)));
  }
  ::explicit_bzero(block, sizeof block);
  return why;
}

}  // namespace

int ReadConfigFile(const std::string& path, WipedText& text) {
  text.clear();
  if (path == "-") return ReadAll(STDIN_FILENO, text);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  // O_NONBLOCK: a FIFO put in its place meanwhile must not hang the tool.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  int why = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegular;
  if (why == 0) why = ReadAll(fd, text);
  ::close(fd);
  return why;
}

std::string ReadFailure(std::string_view name, int why) {
  return "cannot read " + Escaped(name) + ": " +
         (why == kNotRegular ? "not a regular file" : std::strerror(why));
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
