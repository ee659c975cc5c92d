// TNkServerIOHandlerStack: the server I/O handler every server makes for
// itself when none is assigned. Its connections are TNkIOHandlerStack
// handlers over the process-wide socket stack. Threads as
// TNkServerIOHandler.
#pragma once

#include <memory>

#include "NkServerIOHandlerSocket.h"

class TNkServerIOHandlerStack : public TNkServerIOHandlerSocket {
 public:
  // Copying: none (TObject). Sets IOHandlerSocketClass to TNkIOHandlerStack.
  explicit TNkServerIOHandlerStack(TComponent* owner = nullptr);
  ~TNkServerIOHandlerStack() override;

  // A new TNkIOHandlerStack without owner.
  std::unique_ptr<TNkIOHandler> NewClientHandler() override;
};
