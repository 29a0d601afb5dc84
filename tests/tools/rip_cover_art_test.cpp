/*
 * Runs the front cover fetch against a table of canned HTTP replies, with a lambda in place of the
 * network. For each row the fetch must make one request, with the expected address, user agent and
 * body limit, and return the row's report line. Rows with a MIME type must also give an image
 * holding the reply's bytes unchanged; the others must give none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vantaro/ripping/cover_art.h"

namespace kv::tools::rip {
namespace {

HttpResponse Answer(int status, std::string body) {
    HttpResponse response;
    response.ok = true;
    response.status = status;
    response.body.assign(body.begin(), body.end());
    return response;
}

// Both strings hold zero bytes, which would end a plain C string conversion, so their lengths are
// passed: 10 + 20 = 30 bytes here and 16 for the PNG, the sizes the report lines state.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + std::string(20, '\0');
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

TEST(CoverArt, AsksForTheFrontAndTakesOnlyImages) {
    struct Case {
        const char* what;
        HttpResponse reply;
        const char* line;
        const char* mime;
        const char* extension;
    };
    // A transfer that the body limit stopped: its error text must reach the report line as it is,
    // behind the source's name.
    HttpResponse cut;
    cut.failure = HttpFailure::TooLarge;
    cut.error = "reply larger than 8388608 bytes";
    const Case cases[] = {
        {"jpeg", Answer(200, kJpeg), "Cover art (caa.test): front cover, image/jpeg, 30 bytes", "image/jpeg",
         "jpg"},
        {"png", Answer(200, kPng), "Cover art (caa.test): front cover, image/png, 16 bytes", "image/png",
         "png"},
        {"gif", Answer(200, "GIF89a" + std::string(10, 'x')),
         "Cover art (caa.test): front cover, image/gif, 16 bytes", "image/gif", "gif"},
        {"html", Answer(200, "<html>not here</html>"),
         "Cover art (caa.test): the answer is not a JPEG, PNG or GIF image", nullptr, nullptr},
        {"magic only", Answer(200, "\xFF\xD8\xFF"),
         "Cover art (caa.test): the answer is not a JPEG, PNG or GIF image", nullptr, nullptr},
        {"none", Answer(404, ""), "Cover art (caa.test): the release has no front cover", nullptr, nullptr},
        {"error", Answer(502, ""), "Cover art (caa.test): server answered 502", nullptr, nullptr},
        {"too large", cut, "Cover art (caa.test): reply larger than 8388608 bytes", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each row, so that the size check below counts this row's requests alone and a
        // second request, for example after a 404, fails the test.
        std::vector<HttpRequest> asked;
        const CoverArtResult result = FetchFrontCover(
            [&](const HttpRequest& request) {
                asked.push_back(request);
                return c.reply;
            },
            "https://caa.test/", "11111111-1111-1111-1111-111111111111", "vantaro/1");
        EXPECT_EQ(result.line, c.line);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].url, "https://caa.test/release/11111111-1111-1111-1111-111111111111/front");
        EXPECT_EQ(asked[0].userAgent, "vantaro/1");
        EXPECT_EQ(asked[0].maxBodyBytes, kMaxCoverBytes);
        if (c.mime == nullptr) {
            EXPECT_EQ(result.image, nullptr);
            continue;
        }
        ASSERT_NE(result.image, nullptr);
        EXPECT_EQ(result.image->mimeType, c.mime);
        EXPECT_EQ(result.image->extension, c.extension);
        EXPECT_EQ(result.image->data, c.reply.body);
    }
}

} // namespace
} // namespace kv::tools::rip
