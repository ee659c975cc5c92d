/*
 * Builds the port check window at fixed pixel positions and ties its controls to the controller it
 * owns. Every button, link and close handler goes through RunHandler, so an exception becomes an
 * error box instead of leaving the event loop. The controller reports each state change through
 * OnViewChanged, and RefreshView then copies the buttons' enabled state and both link texts into
 * the controls. Texts come in as windows-1254 and pass through Text on the way to Qt. The port
 * edit's text goes back through Utf8ToCp1254 on each change. RunWindowMode creates the
 * application, applies the command-line options to the window and runs the message loop.
 */
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "Cp1254.h"
#include "PortCheckController.h"
#include "PortCheckTexts.h"

namespace {

// The credit banner takes the last 17 pixels of the 129-pixel client height, so its top edge
// starts at y = 112.
constexpr int kClientWidth = 306;
constexpr int kClientHeight = 129;
constexpr int kBannerHeight = 17;

const QColor kBackground(74, 74, 74);
const QColor kTitleColour(255, 255, 128);
const QColor kLinkColour(255, 255, 0);

// Every fixed text and controller text reaches Qt through this conversion, because all of them are
// held as windows-1254 bytes.
QString Text(const std::string& cp1254) { return QString::fromStdString(Cp1254ToUtf8(cp1254)); }

// Tahoma when installed; otherwise DejaVu Sans Condensed, whose widths are
// close to Tahoma's, or whatever sans-serif face the system matches.
QFont FormFont(int pixel_size, bool bold = false) {
  QFont font;
  if (QFontDatabase::hasFamily("Tahoma")) {
    font.setFamily("Tahoma");
  } else if (QFontDatabase::hasFamily("DejaVu Sans Condensed")) {
    font.setFamily("DejaVu Sans Condensed");
  } else {
    font.setFamily("Sans Serif");
  }
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// A label with the given design name, text, place and look. A label that
// sizes itself to its text (all but the fixed-size ones) grows past the
// design size when the font on this system needs more room.
QLabel* MakeLabel(QWidget* parent, const char* name, const std::string& text, QRect place,
                  const QFont& font, const QColor& colour, bool fixed_size) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setText(Text(text));
  label->setFont(font);
  SetTextColour(label, colour);
  if (!fixed_size) {
    // The label only grows and never shrinks. For example, the "Port:" label is designed 24 pixels
    // wide; if its size hint is 27 on this system, it gets 27.
    place.setWidth(std::max(place.width(), label->sizeHint().width()));
    place.setHeight(std::max(place.height(), label->sizeHint().height()));
  }
  label->setGeometry(place);
  return label;
}

// A label that reports a click of the left mouse button.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // OnClick fires only when the left button is released inside the label, so pressing and then
    // dragging off the label does nothing. The base class still gets the event either way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
      OnClick();
    }
    QLabel::mouseReleaseEvent(event);
  }
};

}  // namespace

Tfrmmain::Tfrmmain(QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint),
      controller_(std::make_unique<TPortCheckController>()) {
  setObjectName("frmmain");
  setWindowTitle(Text(PortCheckText::kCaption));
  setFont(FormFont(11));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);
  resize(kClientWidth, kClientHeight);

  btnBaslat_ = new QPushButton(Text(PortCheckText::kStart), this);
  btnBaslat_->setObjectName("btnBaslat");
  btnBaslat_->setGeometry(8, 10, 75, 25);
  btnDurdur_ = new QPushButton(Text(PortCheckText::kStop), this);
  btnDurdur_->setObjectName("btnDurdur");
  btnDurdur_->setGeometry(89, 10, 75, 25);
  MakeLabel(this, "Label2", PortCheckText::kPort, {183, 15, 24, 13}, FormFont(11), Qt::white,
            false);
  tPort_ = new QLineEdit(this);
  tPort_->setObjectName("tPort");
  tPort_->setFont(FormFont(13));
  tPort_->setGeometry(213, 8, 86, 24);
  // The edit is filled before the textChanged connection below exists, so this first text does not
  // echo back into the controller, which already holds it.
  tPort_->setText(Text(controller_->CurrentPortText()));
  setTabOrder(btnBaslat_, btnDurdur_);
  setTabOrder(btnDurdur_, tPort_);

  MakeLabel(this, "Label1", PortCheckText::kLinksTitle, {10, 47, 118, 13}, FormFont(11, true),
            kTitleColour, false);
  MakeLabel(this, "Label3", PortCheckText::kLocalLink, {16, 71, 58, 14}, FormFont(12, true),
            Qt::white, false);
  auto* yerel = new TClickLabel(this);
  yerel->setObjectName("lYerel");
  yerel->setTextFormat(Qt::PlainText);
  yerel->setFont(FormFont(12));
  SetTextColour(yerel, kLinkColour);
  yerel->setGeometry(80, 72, 219, 17);
  // The click goes through RunHandler like the buttons, so an exception raised while opening the
  // link shows an error box.
  yerel->OnClick = [this] { RunHandler([this] { controller_->lYerelClick(); }); };
  lYerel_ = yerel;
  MakeLabel(this, "Label5", PortCheckText::kInternetLink, {13, 92, 60, 14}, FormFont(12, true),
            Qt::white, false);
  // The Internet link label is fixed-size and starts empty; RefreshView fills it from the
  // controller.
  lInternet_ = MakeLabel(this, "lInternet", "", {79, 92, 220, 17}, FormFont(12), kLinkColour,
                         true);
  // The banner is fixed-size so that it keeps exactly the full client width; resizeEvent keeps it
  // at the bottom edge afterwards.
  lKomut_ = MakeLabel(this, "lKomut", PortCheckText::kCredit,
                      {0, kClientHeight - kBannerHeight, kClientWidth, kBannerHeight},
                      FormFont(12, true), Qt::white, true);
  lKomut_->setAlignment(Qt::AlignCenter);
  lKomut_->setWordWrap(true);
  lKomut_->setAutoFillBackground(true);
  QPalette banner = lKomut_->palette();
  banner.setColor(QPalette::Window, Qt::black);
  lKomut_->setPalette(banner);

  QObject::connect(btnBaslat_, &QPushButton::clicked, this,
                   [this] { RunHandler([this] { controller_->btnBaslatClick(); }); });
  QObject::connect(btnDurdur_, &QPushButton::clicked, this,
                   [this] { RunHandler([this] { controller_->btnDurdurClick(); }); });
  QObject::connect(tPort_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The controller receives every edit at once, because Start and the server's worker threads
    // read the port text from the controller, never from the widget.
    controller_->SetPortText(Utf8ToCp1254(text.toStdString()));
  });
  controller_->OnViewChanged = [this] {
    RefreshView();
    // The local link shows while the public lookup blocks the thread.
    repaint();
  };
  controller_->OnShowMessage = [this](const std::string& AText) { ShowMessage(AText); };
  controller_->OnOpenLink = [](const std::string& ALink) {
    QDesktopServices::openUrl(QUrl(Text(ALink)));
  };
  // The controls are synced once with the controller's initial state: Start enabled, Stop disabled
  // and both links blank.
  RefreshView();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The window is centred on the available area of the primary screen; when there is no primary
    // screen, it keeps the position Qt gives it.
    move(screen->availableGeometry().center() - rect().center());
  }
}

Tfrmmain::~Tfrmmain() = default;

void Tfrmmain::SetPortEditText(const std::string& utf8) {
  // Setting the text fires textChanged, so the controller also receives the port text, converted
  // to windows-1254.
  tPort_->setText(QString::fromStdString(utf8));
}

void Tfrmmain::RefreshView() {
  btnBaslat_->setEnabled(controller_->btnBaslatEnabled());
  btnDurdur_->setEnabled(controller_->btnDurdurEnabled());
  lYerel_->setText(Text(controller_->lYerelText()));
  lInternet_->setText(Text(controller_->lInternetText()));
}

void Tfrmmain::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, Text(PortCheckText::kProgramTitle), Text(text),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool Tfrmmain::RunHandler(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    // The view is refreshed before the box is shown, because a handler may have changed buttons or
    // links before it threw.
    RefreshView();
    ShowError(error);
  } catch (...) {
    RefreshView();
    // An exception that is not a std::exception is shown as a std::runtime_error, so its class
    // name and message come from that substitute.
    ShowError(std::runtime_error("unknown error"));
  }
  return false;
}

void Tfrmmain::ShowError(const std::exception& error) {
  QMessageBox box(QMessageBox::Critical, Text(PortCheckText::kProgramTitle),
                  Text(ExceptionClassName(error) + "\n" + error.what()), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void Tfrmmain::closeEvent(QCloseEvent* event) {
  bool can_close = true;
  // The window closes only when FormCloseQuery both returns normally and returns true. If
  // deactivating the server throws, RunHandler returns false and the window stays open.
  if (RunHandler([&] { can_close = controller_->FormCloseQuery(); }) && can_close) {
    event->accept();
  } else {
    event->ignore();
  }
}

void Tfrmmain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The banner is re-docked after every resize: for a height of 200, it moves to y = 183 and takes
  // the new width.
  lKomut_->setGeometry(0, height() - kBannerHeight, width(), kBannerHeight);
}

int RunWindowMode(int argc, char** argv, const TPortCheckOptions& options) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(Text(PortCheckText::kProgramTitle));
  Tfrmmain frmmain;
  // These settings are applied before show, which satisfies the controller's rule that settings
  // are made before Start.
  frmmain.Controller().SetBindAddress(options.bind_address);
  frmmain.Controller().SetEchoServiceURL(options.echo_url);
  // The port text goes through the edit rather than directly to the controller, so the widget and
  // the controller agree from the start.
  frmmain.SetPortEditText(options.port_text);
  frmmain.show();
  // When the loop ends, frmmain is destroyed on return, and with it the controller, which stops
  // the server.
  return QApplication::exec();
}
