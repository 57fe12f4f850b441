#pragma once
// The stored-asset table: files of the interface's build, compressed with
// Brotli at build time and linked into the program; decompressed per request.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pellacor/common/result.hpp"

namespace pellacor::shell {

struct AssetEntry {
    const char* path;                 // request path with a leading "/"
    const unsigned char* compressed;  // Brotli stream
    std::size_t compressed_size;
    std::size_t size;                 // size once decompressed
};

struct AssetTable {
    const AssetEntry* entries;  // sorted by path
    std::size_t count;
};

// A served asset: its bytes and its content type.
struct Asset {
    std::string body;
    std::string content_type;
};

// The program's interface build (defined by the generated table).
const AssetTable& stored_assets();
// The window icons (PNG files of the icons folder).
const AssetTable& stored_icons();

// The entry for `path` ("/" means "/index.html"; a query or fragment is
// ignored), or nullptr when the table has none.
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// Decompresses the asset at `path`. Fails with "Not found" for paths outside
// the table and "Damaged asset: <path>" when its stream does not decode.
Result<Asset> load_asset(const AssetTable& table, std::string_view path);

// The standard content type for a file name's extension.
std::string content_type_for(std::string_view path);

// The content-security policy sent with every page. `service_origin` is the
// explorer/API service, the only origin besides our own that the page may
// connect to (it reaches it only through the proxy in practice).
std::string content_security_policy(const std::string& service_origin);

}  // namespace pellacor::shell
