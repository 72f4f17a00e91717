/*
 * These tests check how the webview environment is chosen from environment variables and a
 * sysfs-like root. hasVirtioGPU scans the vendor and class files of PCI device directories under
 * that root, and applyWebViewEnv combines that probe with the variables and a module directory,
 * sets the WebKit and Mesa variables, and logs one line. The fixture builds the tree in a
 * temporary directory and clears every variable it involves before and after each test. Separate
 * tests cover isBlankPaint on pixel buffers and the useSoftwarePath and softwarePathInForce pair.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shell/webview_linux.hpp"
#include "support/logcapture.hpp"

namespace velk::webview {
namespace {

namespace fs = std::filesystem;

// These are all the variables the code under test reads or sets. They are unset around each test
// so neither the outer environment nor an earlier case can steer the result.
const char* const kVars[] = {"VELK_ZUZO_GPU", "VELK_ZUZO_SOFT_GL", "LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                             "WEBKIT_DISABLE_COMPOSITING_MODE"};

// A fake sysfs tree in a temporary directory, and a clean environment.
class WebViewEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes apart, and remove_all clears
    // anything left over from an interrupted run.
    root_ = fs::temp_directory_path() / ("velk-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bus/pci/devices");
    for (auto v : kVars) ::unsetenv(v);
  }
  void TearDown() override {
    fs::remove_all(root_);
    for (auto v : kVars) ::unsetenv(v);
  }
  // This writes the two files the probe reads for each device, vendor and class, under
  // bus/pci/devices/<name>.
  void device(const std::string& name, const std::string& vendor, const std::string& cls) {
    auto d = root_ / "bus/pci/devices" / name;
    fs::create_directories(d);
    std::ofstream(d / "vendor") << vendor;
    std::ofstream(d / "class") << cls;
  }
  std::string env(const char* k) {
    const char* v = std::getenv(k);
    // "<unset>" marks an absent variable, so a check can tell it apart from one set to an empty
    // string.
    return v ? v : "<unset>";
  }
  std::string root() { return root_.string(); }
  fs::path root_;
};

TEST_F(WebViewEnv, VirtioProbe) {
  EXPECT_FALSE(hasVirtioGPU(root()));
  device("0000:00:02.0", "0x1af4\n", "0x020000\n");  // virtio network
  device("0000:00:03.0", "0x8086\n", "0x030000\n");  // display, not virtio
  // A match needs both the vendor value and a display class; the network device and the other
  // vendor's display do not match.
  EXPECT_FALSE(hasVirtioGPU(root()));
  // The vendor text is padded with spaces, so the probe trims whitespace before comparing.
  device("0000:00:04.0", " 0x1af4 \n", "0x030000\n");
  EXPECT_TRUE(hasVirtioGPU(root()));
  EXPECT_FALSE(hasVirtioGPU(root() + "/missing"));
}

TEST_F(WebViewEnv, UnreadableFilesAreSkipped) {
  device("0000:00:04.0", "0x1af4", "0x030000");
  fs::remove(root_ / "bus/pci/devices/0000:00:04.0/class");
  // A class entry that cannot be read as text makes that device count as no match, without an
  // error.
  fs::create_directory(root_ / "bus/pci/devices/0000:00:04.0/class");  // a directory cannot be read as text
  EXPECT_FALSE(hasVirtioGPU(root()));
}

// The cases show the order of the rules: VELK_ZUZO_GPU=1 leaves everything alone, then soft GL,
// then a virtio GPU turn on all three software variables, and the module/nvidia directory alone
// disables only DMA-BUF.
TEST_F(WebViewEnv, Rules) {
  struct Case {
    const char* name;
    bool gpu, softGL, virtio, nvidia;
    const char* log;
    const char* libgl;
    const char* dmabuf;
    const char* compositing;
  } cases[] = {
      {"gpu wins over soft gl", true, true, true, true, "WebKit/Mesa env left alone (VELK_ZUZO_GPU=1)", "<unset>", "<unset>",
       "<unset>"},
      {"soft gl named even on virtio", false, true, true, false,
       "WebKit/Mesa software path (VELK_ZUZO_SOFT_GL=1); VELK_ZUZO_GPU=1 to force hardware", "1", "1", "1"},
      {"virtio", false, false, true, true, "WebKit/Mesa software path (virtio GPU (KVM guest)); VELK_ZUZO_GPU=1 to force hardware",
       "1", "1", "1"},
      {"hardware", false, false, false, false, "WebKit/Mesa hardware path (production default)", "<unset>", "<unset>",
       "<unset>"},
      {"nvidia", false, false, false, true, "WebKit DMA-BUF disabled (NVIDIA module present)", "<unset>", "1", "<unset>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown followed by SetUp gives each case an empty tree and a clean environment inside the
    // one test.
    TearDown();
    SetUp();
    if (c.gpu) ::setenv("VELK_ZUZO_GPU", "1", 1);
    if (c.softGL) ::setenv("VELK_ZUZO_SOFT_GL", "1", 1);
    if (c.virtio) device("0000:00:04.0", "0x1af4", "0x030000");
    if (c.nvidia) fs::create_directories(root_ / "module/nvidia");
    testing::LogCapture cap;
    applyWebViewEnv(root());
    // Each call logs exactly one line naming the path it chose.
    ASSERT_EQ(cap.messages().size(), 1u);
    EXPECT_EQ(cap.messages()[0], std::string("velk-zuzo: ") + c.log);
    EXPECT_EQ(env("LIBGL_ALWAYS_SOFTWARE"), c.libgl);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf);
    EXPECT_EQ(env("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing);
  }
}

// A non-empty value the user set is kept, while an empty one counts as unset and is replaced with
// "1".
TEST_F(WebViewEnv, UserValuesStayEmptyOnesAreReplaced) {
  ::setenv("VELK_ZUZO_SOFT_GL", "1", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "mine", 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "", 1);
  testing::LogCapture cap;
  applyWebViewEnv(root());
  EXPECT_EQ(env("LIBGL_ALWAYS_SOFTWARE"), "mine");
  EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

TEST_F(WebViewEnv, SoftGLOtherThanOneDoesNotCount) {
  ::setenv("VELK_ZUZO_SOFT_GL", "true", 1);
  testing::LogCapture cap;
  applyWebViewEnv(root());
  EXPECT_EQ(cap.messages().at(0), "velk-zuzo: WebKit/Mesa hardware path (production default)");
}

// A paint is blank when every pixel of the visible rows has one colour; the padding
// past a row's end is not looked at.
TEST(BlankPaint, OneColourOnlyIsBlank) {
  // A stride of 6 with a width of 4 leaves two padding pixels at the end of each row; px[5] is row
  // 0's padding, and px[2*6+3] is the last visible pixel of the last row.
  constexpr int kW = 4, kH = 3, kStride = 6;
  std::vector<std::uint32_t> px(kStride * kH, 0xff111827u);
  px[kStride - 1] = 0xdeadbeefu;  // padding
  EXPECT_TRUE(isBlankPaint(px.data(), kW, kH, kStride));
  px[2 * kStride + 3] = 0xfff3f4f6u;  // one glyph's pixel in the last row
  EXPECT_FALSE(isBlankPaint(px.data(), kW, kH, kStride));
  // A null buffer and a zero width both count as blank.
  EXPECT_TRUE(isBlankPaint(nullptr, kW, kH, kStride));
  EXPECT_TRUE(isBlankPaint(px.data(), 0, kH, kStride));
}

TEST_F(WebViewEnv, SoftwarePathIsInForceOnlyWhenEveryVariableSaysSo) {
  // softwarePathInForce holds only when every software variable has its software value.
  // useSoftwarePath keeps the user's "0", so the check stays false until that variable is emptied
  // and then replaced.
  EXPECT_FALSE(softwarePathInForce());
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  useSoftwarePath();
  EXPECT_FALSE(softwarePathInForce());  // the user's own value stays
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "", 1);
  useSoftwarePath();
  EXPECT_TRUE(softwarePathInForce());
}

}  // namespace
}  // namespace velk::webview
