/*
 * Finds interface files in a sorted table of Brotli streams and unpacks them, and builds the
 * content type and security policy that go with them. load_asset has find_asset turn a request
 * path into an entry, decodes into a buffer of the size the table gives, and takes the type from
 * the stored path, not the requested one. Nothing is cached or changed between calls.
 */
#include "assets.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

namespace pellacor::shell {

namespace {

// Cuts at the first "?" or "#": "/a.js?v=1#x" gives "/a.js". The result is a view into the
// caller's text.
std::string_view strip_query(std::string_view path) {
    std::size_t cut = path.find_first_of("?#");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which a plain char could pass.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
    path = strip_query(path);
    if (path.empty() || path == "/") path = "/index.html";
    const AssetEntry* begin = table.entries;
    const AssetEntry* end = table.entries + table.count;
    // Binary search, which works only if the table is sorted by the bytes of path. It yields the
    // first entry not less than path, hence the equality test after it.
    const AssetEntry* it = std::lower_bound(begin, end, path, [](const AssetEntry& e, std::string_view p) {
        return std::string_view(e.path) < p;
    });
    if (it == end || std::string_view(it->path) != path) return nullptr;
    return it;
}

Result<Asset> load_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* entry = find_asset(table, path);
    if (entry == nullptr) return Err("Not found");
    Asset asset;
    asset.body.resize(entry->size);
    // Passed in as the room available and returned as the bytes written, so the check below also
    // catches a stream that unpacks to less than the table says.
    std::size_t out_size = entry->size;
    BrotliDecoderResult r = BrotliDecoderDecompress(entry->compressed_size, entry->compressed, &out_size,
                                                    reinterpret_cast<std::uint8_t*>(asset.body.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry->size)
        return Err(std::string("Damaged asset: ") + entry->path);
    asset.content_type = content_type_for(entry->path);
    return asset;
}

std::string content_type_for(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder, so "/v1.2/readme" counts as having no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext = lower(path.substr(dot + 1));
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"ttf", "font/ttf"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain; charset=utf-8"},
        {"json", "application/json"},
        {"wasm", "application/wasm"},
    };
    for (const auto& [e, type] : kTypes)
        if (ext == e) return type;
    return "application/octet-stream";
}

std::string content_security_policy(const std::string& service_origin) {
    // The page compiles no binary modules (the wallet core runs natively),
    // so script-src is 'self' alone.
    std::string connect = "'self'";
    if (!service_origin.empty()) connect += " " + service_origin;
    return "default-src 'self'; "
           "script-src 'self'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; "
           "font-src 'self' data:; "
           "connect-src " + connect + "; "
           "object-src 'none'; "
           "base-uri 'self'; "
           "frame-src 'none'; "
           "frame-ancestors 'none'";
}

}  // namespace pellacor::shell
