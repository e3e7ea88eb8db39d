#include "app/ScreenDensity.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace tavric {
namespace {

int QtDensity(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return 96;
    return static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
}

ScreenDensityFunction& Current() {
    static ScreenDensityFunction function;
    return function;
}

}  // namespace

int ScreenDensity(const QWidget& window) { return Current() ? Current()(window) : QtDensity(window); }

void SetScreenDensityFunction(ScreenDensityFunction function) { Current() = std::move(function); }

ScopedScreenDensity::ScopedScreenDensity(int pixelsPerInch) {
    SetScreenDensityFunction([pixelsPerInch](const QWidget&) { return pixelsPerInch; });
}

ScopedScreenDensity::~ScopedScreenDensity() { SetScreenDensityFunction({}); }

}  // namespace tavric
