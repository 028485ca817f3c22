// The command-line binding: jclpnt with the driver's unit list and up to nine
// arbitrary arguments (the input split at its zero bytes; a tenth piece, when
// there is one, is the card deck "Input_Cards"), run in a fresh directory of
// its own, then the control card read from whatever unit 5 became.
//
// File names are kept inside that directory: every '/' of an argument is
// replaced, so that no run can reach a file outside it.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "binding/binding.hpp"
#include "driver/card.hpp"
#include "driver/xit.hpp"
#include "platform/units.hpp"
#include "harness.hpp"
#include "platform/cmdline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace peltrix;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (pieces.size() < 10) {
    std::size_t end = input.find('\0', at);
    pieces.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (size == 0) pieces.clear();
  std::string deck;
  const bool has_deck = pieces.size() == 10;
  if (has_deck) {
    deck = pieces.back();
    pieces.pop_back();
  }
  for (std::string& p : pieces) {
    for (char& c : p) {
      if (c == '/') c = '_';
    }
  }

  static const std::string home = std::filesystem::current_path().string();
  std::string dir = fuzz::scratch_dir() + "/run-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  if (chdir(dir.c_str()) != 0) std::abort();
  if (has_deck) fuzz::write_bytes("Input_Cards", deck.data(), deck.size());

  std::string command = "peltrix";
  std::vector<char*> argv = {command.data()};
  for (std::string& p : pieces) argv.push_back(p.data());
  argv.push_back(nullptr);

  fuzz::run([&] {
    cmdline::set(static_cast<int>(argv.size()) - 1, argv.data());
    std::int64_t nf = 8;
    const std::array<std::int64_t, 8> unit_list = {1, 2, 3, 4, 7, 8, 5, 6};
    std::string echo;
    const Faulted bound = jclpnt(nf, unit_list, echo);
    if (!echo.empty()) (void)units::write_lines(6, echo);
    if (bound) end_run(*bound);
    Card card;
    rdcard(card);
  });
  cmdline::set(0, nullptr);

  if (chdir(home.c_str()) != 0) std::abort();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
