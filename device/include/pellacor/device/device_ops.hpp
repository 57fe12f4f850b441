#pragma once
// Hardware-signer operations, all in OpGroup::Device:
//   "listDevices"        {}                          -> {devices: [{id, product, transport}]}
//   "readDeviceWallets"  {device?}                   -> {device, product, locked, attemptsRemaining,
//                                                        features?, wallets: [{address, slot, path,
//                                                        pathText, name}], labels: [{slot, label}]}
//   "showDeviceAddress"  {device?, slot, path?}      -> {}
//   "unlockDevice"       {device?, pin}              -> {}
//   "lockDevice"         {device?}                   -> {}
//   "signWithDevice"     {address, draft}            -> {signedTx, txId, feePaid?, inputNotes?}
// `device` is an id from "listDevices" (the first device when absent);
// `draft` is the unsigned transaction blob or the TransactionResult object
// that composed it. Simulated signers are configured by the process
// (set_simulated_signers, or PELLACOR_SIGNER_SIM as a ':'-separated list of
// socket paths), never by the caller of an operation.

#include <string>
#include <vector>

#include "pellacor/common/ops.hpp"
#include "pellacor/device/client.hpp"

namespace pellacor {

// Adds the operations above to `table`. The programs add them to the process's
// table at start-up: add_operation_module(register_device_ops).
void register_device_ops(OpTable& table);

namespace device {

// Simulator sockets to offer as devices instead of USB HID.
void set_simulated_signers(std::vector<std::string> sockets);
std::vector<std::string> simulated_signers();

// Time limits used by the operations (tests shorten them).
void set_operation_limits(const TimeLimits& limits);

}  // namespace device
}  // namespace pellacor
