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

}  // namespace tavric
