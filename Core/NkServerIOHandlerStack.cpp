/*
 * A socket server I/O handler whose accepted and client connections are both TNkIOHandlerStack
 * handlers. Accepted ones get whatever owner the base passes; client ones get none.
 */
#include "NkServerIOHandlerStack.h"

#include "NkIOHandlerStack.h"

TNkServerIOHandlerStack::TNkServerIOHandlerStack(TComponent* owner)
    : TNkServerIOHandlerSocket(owner) {
  SetIOHandlerSocketClass([](TComponent* AOwner) -> std::unique_ptr<TNkIOHandlerSocket> {
    return std::make_unique<TNkIOHandlerStack>(AOwner);
  });
}

TNkServerIOHandlerStack::~TNkServerIOHandlerStack() = default;

std::unique_ptr<TNkIOHandler> TNkServerIOHandlerStack::NewClientHandler() {
  return std::make_unique<TNkIOHandlerStack>(nullptr);
}
