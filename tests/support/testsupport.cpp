/*
 * Gives tests scratch directories, whole-file reads and writes, child process runs with captured
 * output, and builders for expected text. A run forks in the Background constructor, the child
 * sends its streams to files in a private TempDir, and wait() reaps it and reads those files back.
 * Both run() overloads end in that same path. The destructor kills and reaps a child that was
 * never waited for.
 */
#include "support/testsupport.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace peltrix::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/peltrix-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so tmpl holds the real directory name only after this
  // call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> command_for(const std::string& program) {
  std::vector<std::string> words;
  const std::string built = PELTRIX_BUILD_DIR;
  if (program.compare(0, built.size(), built) == 0) {
    std::istringstream emulator(PELTRIX_EMULATOR);
    for (std::string w; emulator >> w;) words.push_back(w);
  }
  words.push_back(program);
  return words;
}

std::string shell_command(const std::string& program) {
  std::string line;
  for (const std::string& w : command_for(program)) line += (line.empty() ? "'" : " '") + w + "'";
  return line;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  return run(program, args, cwd, RunOptions{});
}

Background::Background(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const RunOptions& options) {
  const std::string out_path = capture_.file("out"), err_path = capture_.file("err");
  // A program built here runs under the emulator of a cross build.
  const std::vector<std::string> words = command_for(program);
  std::vector<char*> argv;
  // These pointers borrow from words, and later from vars and args, so none of those may change
  // before execve.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  // The environment: this process's, with the run's own variables in place
  // of any of the same name (made before the fork).
  std::vector<std::string> vars = options.env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    bool replaced = false;
    // The compared prefix includes the '=': an option TMPDIR=/x replaces TMPDIR=/y but leaves
    // TMPDIRS=/z alone.
    for (const std::string& o : options.env) replaced = replaced || v.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!replaced) vars.push_back(v);
  }
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // From here on only the child runs. It must leave through execve or _exit, since unwinding would
  // run destructors and delete the capture directory the parent still needs.
  if (pid_ != 0) return;
  // Changing directory first makes a relative stdin_path or program path resolve against cwd.
  if (chdir(cwd.c_str()) != 0) _exit(127);
  int in = ::open(options.stdin_path.c_str(), O_RDONLY);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : {in, out, err}) {
    if (fd > 2) ::close(fd);
  }
  if (options.close_stdin) ::close(0);
  if (options.close_stdout) ::close(1);
  if (options.close_stderr) ::close(2);
  // Privileges go only after the capture files are open, because mkdtemp's directory admits its
  // owner alone. Groups are dropped before the user, as setuid gives up the right to change them.
  if (options.unprivileged && geteuid() == 0) {
    const gid_t nogroup = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) _exit(126);
  }
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

Background::~Background() {
  // Runs before capture_ is destroyed, so the child is gone when its directory is removed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

RunResult Background::wait(int guard_seconds) {
  // A watchdog kills the run once the guard time is up; the wait itself
  // blocks, so a run that ends is seen at once.
  int st = 0;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a child that ends before this wait begins, and spurious wakeups.
    if (!cv.wait_for(lock, std::chrono::seconds(guard_seconds), [&] { return done; })) {
      hung_ = true;
      kill(pid_, SIGKILL);
    }
  });
  while (waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) break;
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  // Joining makes the watchdog's write to hung_ visible before hung() is read.
  watchdog.join();
  // Keeps the destructor from signalling a process id that has already been reaped.
  pid_ = -1;
  RunResult r;
  // Exit code 3 gives 3; a SIGKILL from the watchdog gives 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(capture_.file("out"));
  r.err = read_file(capture_.file("err"));
  return r;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const RunOptions& options, bool* hung) {
  Background child(program, args, cwd, options);
  RunResult r = child.wait();
  if (hung != nullptr) *hung = child.hung();
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Keeps a last line without a newline: "a\n\nb" gives "a", "" and "b", while "a\n" gives just
  // "a".
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::string card(const std::string& type, const std::string& option, const std::string& thr1,
                 const std::string& val1, const std::string& thr2, const std::string& val2) {
  std::string c(60, ' ');
  // Columns count from 1, so column 16 is index 15; overwriting equal lengths keeps later fields
  // in place.
  auto put = [&](std::size_t col, const std::string& s) { c.replace(col - 1, s.size(), s); };
  put(16, type);
  put(26, option);
  put(34, thr1);
  put(36, val1);
  put(49, thr2);
  put(51, val2);
  return c + "\n";
}

std::string closing(const std::string& name, long code) {
  std::string fill = code >= 0 ? "--------" : "********";
  std::string name8 = name;
  // Pads a short name with blanks and cuts a long one to eight characters.
  name8.resize(8, ' ');
  std::string line = "0" + fill + "  END  " + name8;
  for (int k = 0; k < 9; ++k) line += fill;
  std::string num = std::to_string(code);
  // Right-justifies the code in eight columns, so -12 gets five blanks; its text must not exceed
  // eight characters.
  return line + std::string(8 - num.size(), ' ') + num;
}

}  // namespace peltrix::test
