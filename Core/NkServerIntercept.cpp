/*
 * Only constructs and destroys the abstract intercept source.
 */
#include "NkServerIntercept.h"

TNkServerIntercept::TNkServerIntercept(TComponent* owner) : TNkBaseComponent(owner) {}

TNkServerIntercept::~TNkServerIntercept() = default;
