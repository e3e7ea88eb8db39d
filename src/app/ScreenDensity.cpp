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

QRect QtAvailableArea(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return screen->availableGeometry();
}

ScreenAreaFunction& CurrentArea() {
    static ScreenAreaFunction function;
    return function;
}

}  // namespace

int ScreenDensity(const QWidget& window) { return Current() ? Current()(window) : QtDensity(window); }

void SetScreenDensityFunction(ScreenDensityFunction function) { Current() = std::move(function); }

ScopedScreenDensity::ScopedScreenDensity(int pixelsPerInch) {
    SetScreenDensityFunction([pixelsPerInch](const QWidget&) { return pixelsPerInch; });
}

ScopedScreenDensity::~ScopedScreenDensity() { SetScreenDensityFunction({}); }

QRect AvailableScreenArea(const QWidget& window) {
    return CurrentArea() ? CurrentArea()(window) : QtAvailableArea(window);
}

void SetScreenAreaFunction(ScreenAreaFunction function) { CurrentArea() = std::move(function); }

ScopedScreenArea::ScopedScreenArea(const QRect& available) {
    SetScreenAreaFunction([available](const QWidget&) { return available; });
}

ScopedScreenArea::~ScopedScreenArea() { SetScreenAreaFunction({}); }

QPoint PlaceInside(const QRect& window, const QRect& available) {
    auto axis = [](int at, int size, int first, int room) {
        // Past the far edge: back until it ends there; never before the near edge.
        if (at + size > first + room) at = first + room - size;
        return at < first ? first : at;
    };
    return {axis(window.left(), window.width(), available.left(), available.width()),
            axis(window.top(), window.height(), available.top(), available.height())};
}

}  // namespace tavric
