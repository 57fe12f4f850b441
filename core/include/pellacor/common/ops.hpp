#pragma once
// The flat operation table: every operation the core exports, by name.
// The command-line tool and the desktop program both dispatch through it.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"

namespace pellacor {

using Json = nlohmann::json;

// Which callers may reach an operation.
enum class OpGroup {
    Wallet,      // vault, keys and signing: reached through the message handler or a trusted caller
    Stateless,   // pure operations the interface may call directly
    Storage,     // the desktop key-value file
    Diagnostic,  // "dev." operations for the command line and tests
    Device,      // the hardware signer: the interface may start these, one device conversation at a time
};

// What an operation may need from its caller's process.
struct OpContext {
    // The application data directory; empty when it could not be resolved.
    std::filesystem::path data_dir;
};

using OpFn = std::function<Result<Json>(const Json& args, OpContext& ctx)>;

struct OpEntry {
    std::string name;
    OpGroup group;
    OpFn fn;
};

class OpTable {
public:
    void add(std::string name, OpGroup group, OpFn fn);
    const OpEntry* find(const std::string& name) const;
    std::vector<std::string> names(OpGroup group) const;

    // Runs `name` with `args` and answers with the envelope
    // {"success":true,"data":...} or {"success":false,"error":"..."}.
    // Never throws: an unknown name, arguments that are not an object or nest
    // deeper than JSON_MAX_DEPTH, and exceptions raised inside the operation
    // all become error envelopes.
    Json call(const std::string& name, const Json& args, OpContext& ctx) const;

private:
    std::map<std::string, OpEntry> ops_;
};

// The process's table: every core module's operations, and those of the
// modules the program added with add_operation_module.
const OpTable& operation_table();

// Adds a module from outside the core (the hardware signer) to the process's
// table. Only at start-up, before operation_table() is first called: later it
// fails (adding a module already added succeeds), so every caller sees one
// fixed set of operations.
using OpModule = void (*)(OpTable& table);
Status add_operation_module(OpModule module);

// Every core module's operations (what operation_table() starts from).
void register_core_ops(OpTable& table);

// Each module adds its operations here; called once by register_core_ops().
void register_storage_ops(OpTable& table);
void register_noun_ops(OpTable& table);
void register_crypto_ops(OpTable& table);
void register_tx_ops(OpTable& table);
void register_vault_ops(OpTable& table);
void register_engine_ops(OpTable& table);
void register_proto_ops(OpTable& table);

// Argument helpers for operations: each fails with a text naming the member.
Result<std::string> arg_string(const Json& args, const char* name);
Result<std::uint64_t> arg_u64(const Json& args, const char* name);
Result<const Json*> arg_member(const Json& args, const char* name);
// A text that may be secret, copied once into SecretBytes; the caller wipes
// the JSON text when it is done with the arguments.
Result<SecretBytes> arg_secret(const Json& args, const char* name);
Result<std::vector<std::string>> arg_string_list(const Json& args, const char* name);

}  // namespace pellacor
