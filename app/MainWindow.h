// The main window Tfrmmain (the single instance frmmain of the program):
// the port edit, Start and Stop, the two test links and a credit banner,
// laid out at fixed pixel positions on a 306 x 129 client area. It owns a
// TPortCheckController, and with it the HTTP server, for its whole life.
// Lives on the Qt user-interface thread; the controls carry their design
// names as object names (btnBaslat, tPort, lYerel, ...).
#pragma once

#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "CommandLine.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TPortCheckController;

class Tfrmmain : public QWidget {
 public:
  explicit Tfrmmain(QWidget* parent = nullptr);
  Tfrmmain(const Tfrmmain&) = delete;
  Tfrmmain& operator=(const Tfrmmain&) = delete;
  // Destroys the controller, which deactivates the server first.
  ~Tfrmmain() override;

  // The controller behind the window (settings, server, events).
  TPortCheckController& Controller() { return *controller_; }
  // Types `utf8` into the port edit, as the user would.
  void SetPortEditText(const std::string& utf8);

 protected:
  // The close request: FormCloseQuery; an error of it is shown and keeps
  // the window open.
  void closeEvent(QCloseEvent* event) override;
  // Keeps the credit banner docked to the bottom edge.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RefreshView();
  void ShowMessage(const std::string& text);
  // Runs a handler; an exception that leaves it goes to the default error
  // display (class name and message). False when one did.
  bool RunHandler(const std::function<void()>& handler);
  void ShowError(const std::exception& error);

  std::unique_ptr<TPortCheckController> controller_;
  // Controls, owned through Qt's object tree.
  QPushButton* btnBaslat_;
  QPushButton* btnDurdur_;
  QLineEdit* tPort_;
  QLabel* lYerel_;
  QLabel* lInternet_;
  QLabel* lKomut_;
};

// The window mode of portkontrol: the application, frmmain set up from
// `options`, the message loop. Returns the exit status.
int RunWindowMode(int argc, char** argv, const TPortCheckOptions& options);
