// The screen density that the window's start-up reads, replaceable for tests.
//
// The window's places and sizes are pixels of a 96-pixels-per-inch design, and Qt
// takes them as device-independent pixels: Qt's own high-density scaling already
// enlarges the whole window for a dense screen, as Windows form libraries scale
// their forms. The density read here is therefore the density that remains after
// Qt's scaling (QScreen::logicalDotsPerInchX): 96 whenever Qt scales fully, so that
// the window is not scaled twice. Only when Qt's scaling is off or rounded down
// (QT_ENABLE_HIGHDPI_SCALING=0, QT_SCALE_FACTOR_ROUNDING_POLICY=RoundPreferFloor)
// and the screen is still dense does the start-up choose the larger window.
#pragma once

#include <QPoint>
#include <QRect>
#include <functional>

class QWidget;

namespace tavric {

using ScreenDensityFunction = std::function<int(const QWidget& window)>;

// Horizontal pixels per inch of the screen that shows `window`.
int ScreenDensity(const QWidget& window);
// Replaces the reading (an empty function restores Qt's).
void SetScreenDensityFunction(ScreenDensityFunction function);

// A fixed density for the lifetime of the guard.
class ScopedScreenDensity {
public:
    explicit ScopedScreenDensity(int pixelsPerInch);
    ~ScopedScreenDensity();
    ScopedScreenDensity(const ScopedScreenDensity&) = delete;
    ScopedScreenDensity& operator=(const ScopedScreenDensity&) = delete;
};

using ScreenAreaFunction = std::function<QRect(const QWidget& window)>;

// The available area (without task bars and docks) of the screen that shows `window`,
// in the window's device-independent pixels; empty when there is no screen.
QRect AvailableScreenArea(const QWidget& window);
// Replaces the reading (an empty function restores Qt's).
void SetScreenAreaFunction(ScreenAreaFunction function);

// A fixed available area for the lifetime of the guard.
class ScopedScreenArea {
public:
    explicit ScopedScreenArea(const QRect& available);
    ~ScopedScreenArea();
    ScopedScreenArea(const ScopedScreenArea&) = delete;
    ScopedScreenArea& operator=(const ScopedScreenArea&) = delete;
};

// The top-left corner for `window` moved as little as it takes to lie inside
// `available`: its own where it fits; a window larger than the area keeps the area's
// top or left edge, so its title bar and its left part stay reachable.
QPoint PlaceInside(const QRect& window, const QRect& available);

}  // namespace tavric
