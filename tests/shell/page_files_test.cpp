#include "shell/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <vector>

namespace orvex::shell {
namespace {

// Keeps the compressed bytes of the files the tests make.
std::list<std::vector<uint8_t>> stored;

PageFile file(std::string_view path, std::string_view text) {
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  size_t size = packed.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    packed.data()));
  packed.resize(size);
  const auto& kept = stored.emplace_back(std::move(packed));
  return {path, kept.data(), kept.size(), text.size()};
}

// SHA-256 of "abc", in the policy's form.
constexpr std::string_view kAbcHash = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";

class PageTableTest : public ::testing::Test {
 protected:
  const PageFile files_[7] = {
      file("/index.html", "<!doctype html><title>entry</title>"),
      file("/assets/index-abc.js", "abc"),
      file("/assets/index-x.css", "body{}"),
      file("/logo.svg", "<svg/>"),
      file("/assets/font-1.woff2", "wOF2"),
      file("/docs/index.html", "<p>docs</p>"),
      file("/about.html", "<p>about</p>"),
  };
  PageTable table_{files_};
};

TEST_F(PageTableTest, RequestPathsFindTheirFileAfterTheFallbacks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js/", "/assets/index-abc.js"},
      {"assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index%2Dabc.js", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/servers/12", "/index.html"},
      {"/%ff%fe", "/index.html"},
      {"/assets/index-ABC.js", "/index.html"},
      {"//assets/index-abc.js", "/index.html"},
  };
  for (const auto& [request, key] : cases) {
    auto answer = table_.serve(request);
    ASSERT_TRUE(answer) << request;
    EXPECT_EQ(answer->key, key) << request;
  }
}

TEST_F(PageTableTest, OnlyHtmlAnswersCarryThePolicyWithTheScriptHash) {
  auto page = table_.serve("/");
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->policy);
  EXPECT_EQ(*page->policy,
            "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; connect-src ipc:; script-src 'self' " +
                std::string(kAbcHash));
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->body, "<!doctype html><title>entry</title>");

  for (std::string_view path :
       {"/assets/index-abc.js", "/assets/index-x.css", "/logo.svg", "/assets/font-1.woff2"}) {
    auto answer = table_.serve(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_FALSE(answer->policy) << path;
  }
  EXPECT_TRUE(table_.serve("/docs")->policy);
}

TEST_F(PageTableTest, ExistingScriptSourcesKeepTheirPlaceAndSelfIsNotRepeated) {
  PageTable table(files_, "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(table.html_policy(),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " + std::string(kAbcHash));
}

TEST_F(PageTableTest, ContentTypesFollowTheExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},           {"/assets/index-abc.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},    {"/logo.svg", "image/svg+xml"},
      {"/assets/font-1.woff2", "font/woff2"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(table_.serve(path)->content_type, type) << path;
  EXPECT_EQ(content_type_for("/a/b.WOFF"), "font/woff");
  EXPECT_EQ(content_type_for("/a/b.png"), "image/png");
  EXPECT_EQ(content_type_for("/a/noext"), "application/octet-stream");
}

TEST(PageTable, WithoutAnEntryPageAMissFails) {
  const PageFile files[] = {file("/logo.svg", "<svg/>")};
  PageTable table(files);
  EXPECT_FALSE(table.serve("/"));
  EXPECT_FALSE(table.serve("/nothing"));
  EXPECT_TRUE(table.serve("/logo.svg"));
  EXPECT_TRUE(table.script_hashes().empty());
  EXPECT_EQ(table.html_policy(), kPagePolicy);
}

TEST(PageTable, AFileThatDoesNotDecompressCountsAsMissing) {
  PageFile broken = file("/about.html", "<p>about</p>");
  static const unsigned char garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  PageFile damaged{"/about.html", garbage, sizeof garbage, 12};
  PageFile wrong_size = broken;
  wrong_size.original_size += 1;
  for (const PageFile& bad : {damaged, wrong_size}) {
    const PageFile files[] = {file("/index.html", "entry"), bad};
    PageTable table(files);
    EXPECT_FALSE(table.get("/about.html"));
    EXPECT_EQ(table.serve("/about")->key, "/index.html");
  }
  const PageFile files[] = {file("/index.html", "entry"), broken};
  EXPECT_EQ(PageTable(files).get("/about.html"), "<p>about</p>");
}

TEST(PageTable, HtmlWithInvalidUtf8IsServedWithReplacementCharacters) {
  const PageFile files[] = {file("/index.html",
                                 "a\xff"
                                 "b")};
  EXPECT_EQ(PageTable(files).serve("/")->body,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PolicyHash, IsTheBase64Sha256InQuotes) {
  EXPECT_EQ(policy_hash("abc"), kAbcHash);
  EXPECT_EQ(policy_hash("").size(), 53u);
}

TEST(DecodeRequestPath, DecodesEscapesAndKeepsBrokenOnes) {
  EXPECT_EQ(decode_request_path("/a%20b"), "/a b");
  EXPECT_EQ(decode_request_path("/a%2"), "/a%2");
  EXPECT_EQ(decode_request_path("/a%zz"), "/a%zz");
  EXPECT_EQ(decode_request_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(decode_request_path("/%ff"), "/\xEF\xBF\xBD");
}

// The program holds every built page file, byte for byte, and the script hash of its script.
TEST(EmbeddedPage, EqualsTheBuiltFiles) {
  namespace fs = std::filesystem;
  const fs::path root = ORVEX_PAGE_ROOT;
  std::map<std::string, std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    on_disk["/" + fs::relative(e.path(), root).generic_string()] = ss.str();
  }
  auto embedded = embedded_page_files();
  ASSERT_EQ(embedded.size(), on_disk.size());
  for (const auto& f : embedded) {
    auto it = on_disk.find(std::string(f.path));
    ASSERT_NE(it, on_disk.end()) << f.path;
    EXPECT_EQ(unpack(f), it->second) << f.path;
  }
  PageTable table(embedded);
  auto page = table.serve("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, on_disk["/index.html"]);
  for (const auto& [path, bytes] : on_disk)
    if (path.ends_with(".js")) {
      EXPECT_NE(page->policy->find(policy_hash(bytes)), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace orvex::shell
