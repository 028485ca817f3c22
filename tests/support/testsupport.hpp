#pragma once
// Helpers shared by the tests: scratch directories, files, and runs of the
// built program in a child process.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace peltrix::test {

// The bits of a double, for comparisons that tell -0.0 from +0.0 and one
// NaN from another.
inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `program` with `args` in directory `cwd`, standard input from
// /dev/null, and collects its output.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// How a run is started, for the runs that need more than the plain one.
struct RunOptions {
  std::string stdin_path = "/dev/null";
  // Standard streams left closed in the child (none collected then).
  bool close_stdin = false, close_stdout = false, close_stderr = false;
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file permissions apply (the directory must let that user in).
  bool unprivileged = false;
  // Environment variables set for the run ("NAME=value").
  std::vector<std::string> env;
};

// A run started in the background.  No test waits for ever: a run still
// going after `guard_seconds` is killed, and its result says it hung.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const RunOptions& options = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int pid() const { return pid_; }
  RunResult wait(int guard_seconds = 120);
  bool hung() const { return hung_; }

 private:
  TempDir capture_;
  int pid_ = -1;
  bool hung_ = false;
};

// run() with options; `hung` tells whether the guard had to kill it.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const RunOptions& options, bool* hung = nullptr);

// The built peltrix program.
inline std::string peltrix_binary() { return PELTRIX_BINARY; }
// Every build of the program the tests have: the one above and, in the
// test build, its twin built as a release is (empty names are left out).
inline std::vector<std::string> peltrix_builds() {
  std::vector<std::string> builds = {PELTRIX_BINARY};
  if (!std::string(PELTRIX_RELEASE_BINARY).empty()) builds.push_back(PELTRIX_RELEASE_BINARY);
  return builds;
}

// The words that run a program: the program itself or, for a program built
// here by a cross build, the emulator that runs it then the program; and
// the same as a quoted shell command.
std::vector<std::string> command_for(const std::string& program);
std::string shell_command(const std::string& program);
inline std::string tool(const std::string& name) { return std::string(PELTRIX_TOOLS_DIR) + "/" + name; }

// Splits text into lines (without their newlines).
std::vector<std::string> lines_of(const std::string& text);

// A control card line with each field in its columns: type 16-20, option
// 26-30, relations 34-35 and 49-50, values 36-45 and 51-60.
std::string card(const std::string& type, const std::string& option = "", const std::string& thr1 = "",
                 const std::string& val1 = "", const std::string& thr2 = "", const std::string& val2 = "");

// The listing's closing line for a routine and code, built independently of
// the program's own formatter.
std::string closing(const std::string& name, long code);

}  // namespace peltrix::test
