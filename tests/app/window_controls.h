// The main window's controls beyond its named fields, found as a screen
// reader or a screenshot script finds them: by their object names.
#pragma once

#include <QObject>
#include <QString>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// The child of Window of type T named Name. A missing one fails the test
// (the throw ends it there rather than on a null pointer).
template <typename T>
T* Named(const QObject* Window, const char* Name) {
  T* child = Window->findChild<T*>(QLatin1String(Name));
  if (!child) {
    ADD_FAILURE() << "no control named " << Name;
    throw std::runtime_error(std::string("no control named ") + Name);
  }
  return child;
}
