/*
 * Asks a cover art server for a release's front cover and accepts the reply only if its first
 * bytes look like a known image type. The request goes through the fetch function the caller
 * passes in. Each outcome leaves a line for the log, and the image is set only on success.
 */
#include "tools/vantaro/ripping/cover_art.h"

#include <algorithm>
#include <array>
#include <span>

namespace kv::tools::rip {
namespace {

struct ImageKind {
    std::string_view magic;
    std::string_view mimeType;
    std::string_view extension;
};

// The views take their length from the literals, which ends at the first zero byte, so a signature
// containing one would need an explicit length.
constexpr std::array<ImageKind, 4> kKinds = {{
    {"\xFF\xD8\xFF", "image/jpeg", "jpg"},
    {"\x89PNG\r\n\x1A\n", "image/png", "png"},
    {"GIF87a", "image/gif", "gif"},
    {"GIF89a", "image/gif", "gif"},
}};

std::string Host(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    return std::string(url.substr(0, url.find_first_of("/?")));
}

} // namespace

bool SniffImage(std::span<const std::uint8_t> bytes, std::string& mimeType, std::string& extension) {
    for (const ImageKind& kind : kKinds) {
        // The size test comes first so that the comparison cannot read past the end; a bare
        // signature with nothing after it is refused. The cast matters where char is signed, since
        // 0xFF would otherwise compare as -1.
        if (bytes.size() > kind.magic.size() &&
            std::equal(kind.magic.begin(), kind.magic.end(), bytes.begin(),
                       [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; })) {
            mimeType = kind.mimeType;
            extension = kind.extension;
            return true;
        }
    }
    return false;
}

CoverArtResult FetchFrontCover(const HttpFetch& fetch, std::string_view server, std::string_view releaseId,
                               std::string_view userAgent, std::size_t maxBytes) {
    std::string base(server);
    // Trailing slashes are dropped so that the path added below does not start with a double one.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const std::string where = "Cover art (" + Host(base) + ")";
    CoverArtResult result;
    if (releaseId.empty()) {
        result.line = where + ": no release to ask for";
        return result;
    }
    HttpRequest request;
    request.url = base + "/release/" + std::string(releaseId) + "/front";
    request.userAgent = std::string(userAgent);
    request.headers = {"Accept: image/*"};
    request.maxBodyBytes = maxBytes;
    request.deadlineMs = 20000; // an image is larger than an answer
    const HttpResponse response = fetch(request);
    if (!response.ok) {
        result.line = where + ": " + response.error;
        return result;
    }
    if (response.status == 404) {
        result.line = where + ": the release has no front cover";
        return result;
    }
    if (response.status != 200) {
        result.line = where + ": server answered " + std::to_string(response.status);
        return result;
    }
    auto image = std::make_shared<CoverImage>();
    // The type is taken from the bytes, so an error page sent with status 200 is not kept as a
    // cover.
    if (!SniffImage(response.body, image->mimeType, image->extension)) {
        result.line = where + ": the answer is not a JPEG, PNG or GIF image";
        return result;
    }
    image->data = response.body;
    result.line =
        where + ": front cover, " + image->mimeType + ", " + std::to_string(image->data.size()) + " bytes";
    // The move comes after the line is built, because that line still reads the image's type and
    // size.
    result.image = std::move(image);
    return result;
}

} // namespace kv::tools::rip
