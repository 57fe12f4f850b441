#pragma once
// The "device" command of pellacor-cli:
//   device [--sim SOCKET]... list
//   device [--sim SOCKET]... wallets [--device ID]
//   device [--sim SOCKET]... show-address SLOT [--path m/44'/0] [--device ID]
//   device [--sim SOCKET]... sign FILE [--address ADDR]
// FILE holds the draft: a TransactionResult JSON object (with "base64Tx",
// optionally "address") or the bare transaction blob text; "-" reads standard
// input. Each prints readable text, or with --json one JSON line
// {"success":...} like "call". The operations come from the process's table:
// the program adds register_device_ops to it at start-up.

#include <string>
#include <vector>

namespace pellacor {

// `args` are the words after "device". Prints readable text, or with `json`
// one answer envelope line. Returns the process exit code (2: bad arguments).
int run_device_command(const std::vector<std::string>& args, bool json = false);

}  // namespace pellacor
