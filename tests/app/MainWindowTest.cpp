// The window on Qt's offscreen platform: the layout of the design, Start and
// Stop with a real server on 127.0.0.1, the error box for a busy port, the
// link click, the close request. A screenshot of the serving window goes to
// the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "NkException.h"
#include "NkHTTPServer.h"
#include "NkPeers.h"
#include "NkTestSupport.h"
#include "PortCheckController.h"

namespace {

// Each test runs once per locale from the instantiation below, with a fresh window wired to a
// local fake echo service.
class MainWindowTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    locale_ = std::make_unique<nktest::ScopedLocale>(GetParam());
    // A missing locale fails the test when nktest::PeersRequired() is true and skips it otherwise.
    if (!locale_->Available()) {
      if (nktest::PeersRequired()) {
        FAIL() << GetParam() << " is not installed";
      }
      GTEST_SKIP() << GetParam() << " is not installed";
    }
    ASSERT_TRUE(echo_.Start()) << "fake echo service";
    window_ = std::make_unique<Tfrmmain>();
    window_->Controller().SetBindAddress("127.0.0.1");
    window_->Controller().SetEchoServiceURL(echo_.URL());
    window_->show();
  }
  void TearDown() override { window_.reset(); }

  template <class T>
  T* Control(const char* name) {
    // A missing control records a failure and yields nullptr rather than ending the test.
    T* control = window_->findChild<T*>(name);
    EXPECT_NE(nullptr, control) << name;
    return control;
  }
  void Click(const char* button) {
    QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
  }
  std::string LabelText(const char* name) { return Control<QLabel>(name)->text().toStdString(); }
  // The next control after `name` that takes focus by the tab key.
  QWidget* NextTabStop(const char* name) {
    QWidget* next = Control<QWidget>(name)->nextInFocusChain();
    while ((next->focusPolicy() & Qt::TabFocus) == 0) {
      next = next->nextInFocusChain();
    }
    return next;
  }

  // Clicks `control` and returns the text of the modal box that the click
  // opens, closing the box; empty when none opened within the time limit.
  std::string ClickAndReadMessageBox(const char* control) {
    QString text;
    auto* poll = new QTimer(window_.get());
    QObject::connect(poll, &QTimer::timeout, [&text, poll] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        text = box->text();
        box->accept();
        poll->stop();
      }
    });
    poll->start(10);
    // The 10 s stop has poll as its context, so deleting poll below also cancels it.
    QTimer::singleShot(10000, poll, &QTimer::stop);
    QTest::mouseClick(Control<QWidget>(control), Qt::LeftButton);
    // Deleting poll before returning keeps the lambda's reference to text from outliving it.
    delete poll;
    return text.toStdString();
  }

  std::unique_ptr<nktest::ScopedLocale> locale_;
  apptest::FakeEchoService echo_;
  std::unique_ptr<Tfrmmain> window_;
};

TEST_P(MainWindowTest, LaidOutAsDesigned) {
  EXPECT_EQ(QSize(306, 129), window_->size());
  EXPECT_EQ(QString::fromUtf8("Modemden > Port Yönlendirme Kontrol"), window_->windowTitle());
  EXPECT_FALSE(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(QColor(74, 74, 74), window_->palette().color(QPalette::Window));

  struct Expected {
    const char* name;
    // Labels that size themselves are checked for position and minimum size only; fixed-size
    // controls must match exactly.
    QRect geometry;       // a label that sizes itself may be wider or taller
    bool fixed_size;
    const char* text;     // UTF-8
    QColor colour;        // of the text; invalid: the system's
    int pixel_size;
    bool bold;
  } controls[] = {
      {"btnBaslat", {8, 10, 75, 25}, true, "Başlat", {}, 11, false},
      {"btnDurdur", {89, 10, 75, 25}, true, "Durdur", {}, 11, false},
      {"Label2", {183, 15, 24, 13}, false, "Port:", Qt::white, 11, false},
      {"tPort", {213, 8, 86, 24}, true, "80", {}, 13, false},
      {"Label1", {10, 47, 118, 13}, false, "Bağlantı Test Linkleri", {255, 255, 128}, 11, true},
      {"Label3", {16, 71, 58, 14}, false, "Yerel Ağ :", Qt::white, 12, true},
      {"lYerel", {80, 72, 219, 17}, true, "  ", {255, 255, 0}, 12, false},
      {"Label5", {13, 92, 60, 14}, false, "İnternet :", Qt::white, 12, true},
      {"lInternet", {79, 92, 220, 17}, true, "  ", {255, 255, 0}, 12, false},
      {"lKomut", {0, 112, 306, 17}, true, nullptr, Qt::white, 12, true},
  };
  for (const Expected& e : controls) {
    SCOPED_TRACE(e.name);
    QWidget* control = Control<QWidget>(e.name);
    ASSERT_NE(nullptr, control);
    if (e.fixed_size) {
      EXPECT_EQ(e.geometry, control->geometry());
    } else {
      EXPECT_EQ(e.geometry.topLeft(), control->geometry().topLeft());
      EXPECT_GE(control->width(), e.geometry.width());
      EXPECT_GE(control->height(), e.geometry.height());
    }
    QString text;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      text = button->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      text = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      text = label->text();
      EXPECT_EQ(Qt::PlainText, label->textFormat()) << "no markup from a port text";
    }
    if (e.text != nullptr) {
      EXPECT_EQ(QString::fromUtf8(e.text), text);
    }
    if (e.colour.isValid()) {
      EXPECT_EQ(e.colour, control->palette().color(QPalette::WindowText));
    }
    // pixelSize is -1 for a font set in points, so these checks also require pixel-sized fonts.
    EXPECT_EQ(e.pixel_size, control->font().pixelSize());
    EXPECT_EQ(e.bold, control->font().bold());
  }

  auto* banner = Control<QLabel>("lKomut");
  EXPECT_FALSE(banner->text().isEmpty());
  EXPECT_TRUE(banner->wordWrap());
  EXPECT_EQ(Qt::AlignCenter, banner->alignment());
  EXPECT_EQ(QColor(Qt::black), banner->palette().color(QPalette::Window));
  EXPECT_TRUE(banner->autoFillBackground());
  EXPECT_TRUE(Control<QPushButton>("btnBaslat")->isEnabled());
  // Before any Start, only Start is enabled.
  EXPECT_FALSE(Control<QPushButton>("btnDurdur")->isEnabled());

  // Tab order: Start, Stop, port edit.
  EXPECT_EQ(Control<QWidget>("btnDurdur"), NextTabStop("btnBaslat"));
  EXPECT_EQ(Control<QWidget>("tPort"), NextTabStop("btnDurdur"));
  // The chain wraps from the port edit back to Start.
  EXPECT_EQ(Control<QWidget>("btnBaslat"), NextTabStop("tPort"));

  // Only the banner follows the bottom edge.
  window_->resize(400, 200);
  // At 400 by 200 the banner spans the full width at y = 200 - 17 = 183, while the link label
  // keeps its designed rectangle.
  EXPECT_EQ(QRect(0, 183, 400, 17), banner->geometry());
  EXPECT_EQ(QRect(80, 72, 219, 17), Control<QWidget>("lYerel")->geometry());
  window_->resize(306, 129);

}

TEST_P(MainWindowTest, StartAndStop) {
  const int port = nktest::FreeLoopbackPort();
  const std::string port_text = std::to_string(port);
  Control<QLineEdit>("tPort")->setText(QString::fromStdString(port_text));
  Click("btnBaslat");
  TNkHTTPServer& server = window_->Controller().NkHTTPServer1();
  // This is checked right after the click with no event wait, so Start must bring the server up
  // within the click.
  ASSERT_TRUE(server.Active());
  EXPECT_FALSE(Control<QPushButton>("btnBaslat")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("btnDurdur")->isEnabled());
  EXPECT_EQ("http://127.0.0.1:" + port_text, LabelText("lYerel"));
  EXPECT_EQ("http:// 203.0.113.7:" + port_text, LabelText("lInternet"));
  EXPECT_EQ(port, server.Bindings().BindingAt(0)->Port());
  const std::string screenshot = std::string(NK_BINARY_DIR) + "/portkontrol-window.png";
  EXPECT_TRUE(window_->grab().save(QString::fromStdString(screenshot))) << screenshot;

  // Typed while serving: named on the page, not listened on.
  Control<QLineEdit>("tPort")->setText(QString::fromUtf8("8080 ş"));
  // The page names the edit's current text, in the page's single-byte encoding, while the server
  // stays on the port it started with.
  const nktest::HttpReply reply = nktest::HttpGet(port, "/");
  EXPECT_NE(std::string::npos, reply.body.find("<br> 8080 \xFE nolu port")) << reply.body;
  EXPECT_EQ("http://127.0.0.1:" + port_text, LabelText("lYerel"));

  Click("btnDurdur");
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(Control<QPushButton>("btnBaslat")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("btnDurdur")->isEnabled());
  EXPECT_EQ("http://127.0.0.1:" + port_text, LabelText("lYerel")) << "the links keep their texts";
}

TEST_P(MainWindowTest, BusyPortShowsTheErrorBox) {
  // The held port makes the bind fail. The box shows the error class and its description, and the
  // window returns to its idle state with blank links.
  apptest::BusyLoopbackPort busy;
  ASSERT_TRUE(busy.Open());
  Control<QLineEdit>("tPort")->setText(QString::number(busy.Port()));
  EXPECT_EQ(
      "Hata Kodu : ENkCouldNotBindSocket \r\nAçıklama :\"Could not bind socket. Address and "
      "port are already in use.\".",
      ClickAndReadMessageBox("btnBaslat"));
  EXPECT_FALSE(window_->Controller().NkHTTPServer1().Active());
  EXPECT_TRUE(Control<QPushButton>("btnBaslat")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("btnDurdur")->isEnabled());
  EXPECT_EQ("  ", LabelText("lYerel"));
  EXPECT_EQ("  ", LabelText("lInternet"));
}

TEST_P(MainWindowTest, LocalLinkClickOpensItsText) {
  std::string opened = "(not opened)";
  // OnOpenLink is replaced so that a click only records the link text.
  window_->Controller().OnOpenLink = [&](const std::string& ALink) { opened = ALink; };
  QTest::mouseClick(Control<QLabel>("lYerel"), Qt::LeftButton);
  EXPECT_EQ("  ", opened) << "before the first Start: the two blanks";

  // With port text 0 the link reads :0, so it is built from the typed text.
  Control<QLineEdit>("tPort")->setText("0");
  Click("btnBaslat");
  QTest::mouseClick(Control<QLabel>("lYerel"), Qt::LeftButton);
  EXPECT_EQ("http://127.0.0.1:0", opened);
  opened = "(not opened)";
  QTest::mouseClick(Control<QLabel>("lInternet"), Qt::LeftButton);
  EXPECT_EQ("(not opened)", opened) << "only the local link reacts";
}

TEST_P(MainWindowTest, AnErrorLeavingAHandlerShowsClassAndMessage) {
  // The exception leaves the click handler, and the window shows its class name, a newline and its
  // message.
  window_->Controller().OnOpenLink = [](const std::string&) {
    ENkSocketError::Throw(10061, "Socket Error # 10061\r\nConnection refused.");
  };
  EXPECT_EQ("ENkSocketError\nSocket Error # 10061\r\nConnection refused.",
            ClickAndReadMessageBox("lYerel"));
}

TEST_P(MainWindowTest, ClosingWhileServingStopsTheServer) {
  Control<QLineEdit>("tPort")->setText("0");
  Click("btnBaslat");
  ASSERT_TRUE(window_->Controller().NkHTTPServer1().Active());
  // close() is accepted while serving, and the window stops the server itself.
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(window_->Controller().NkHTTPServer1().Active());
}

// C and the Turkish locale, so texts and encodings are checked under both.
INSTANTIATE_TEST_SUITE_P(Locales, MainWindowTest, ::testing::Values("C", nktest::kTurkishLocale));

}  // namespace

int main(int argc, char** argv) {
  // A platform already set in the environment wins, since overwrite is 0. XDG_RUNTIME_DIR is
  // always replaced with a folder that lives until main returns.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  nktest::TempDir runtime_dir;
  setenv("XDG_RUNTIME_DIR", runtime_dir.Path().c_str(), 1);
  // QApplication exists before any test creates a widget, and it takes its own arguments before
  // Google Test parses the rest.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
