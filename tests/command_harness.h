// Running one command body from a test as dispatch would: its row's keys read first, the answer
// as "ok: {json}" or the failure sentence. And whole-file reads and writes for fixtures.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "commands/commands.h"

namespace tolvar::harness {

inline std::string run(AppState& app, CommandBody body, const std::string& name,
                       const Json& args) {
  Call call;
  call.name = name;
  call.args = args.dump();
  const Command* row = find_command(name);
  if (row == nullptr) return "no row " + name;
  auto read = Args::read(call, row->args);
  if (!read) return read.error();
  auto answer = body(app, read.value(), call);
  return answer ? "ok: " + answer.value().dump() : answer.error();
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tolvar::harness
