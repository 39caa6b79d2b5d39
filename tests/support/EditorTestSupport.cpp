#include "EditorTestSupport.h"

#include "ScreenGrab.h"

#include <gtest/gtest.h>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <set>

namespace velto::test
{

bool displayAvailable()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

juce::String evaluateScript(velto::WebView& view, const juce::String& script)
{
    juce::String result;
    bool done = false;
    view.evaluateJavascript(script,
                            [&](const velto::WebView::EvaluationResult& outcome)
                            {
                                result = outcome.getResult() != nullptr
                                             ? juce::JSON::toString(*outcome.getResult(), true)
                                             : "error: " + outcome.error;
                                done = true;
                            });
    EXPECT_TRUE(pumpUntil([&] { return done; })) << script;
    return result;
}

bool sameImage(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData first(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(first.getLinePointer(y), second.getLinePointer(y),
                        (size_t)(a.getWidth() * first.pixelStride)) != 0)
            return false;
    return true;
}

Screen::Screen() : display(XOpenDisplay(nullptr))
{
    int event = 0, error = 0, major = 2, minor = 0;
    if (display != nullptr && XFixesQueryExtension(display, &event, &error))
        XFixesQueryVersion(display, &major, &minor);
}

Screen::~Screen()
{
    if (display == nullptr)
        return;
    if (held)
        button(false);
    XCloseDisplay(display);
}

void Screen::move(juce::Point<int> to)
{
    XTestFakeMotionEvent(display, -1, to.x, to.y, CurrentTime);
    XFlush(display);
}

void Screen::button(bool down)
{
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
    held = down;
}

void Screen::type(const std::string& text)
{
    for (const char character : text)
    {
        const char name[2] = {character, 0};
        const auto symbol = character == '-' ? (KeySym)XK_minus : XStringToKeysym(name);
        const auto code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);
}

void Screen::key(const std::string& name)
{
    const auto code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

std::string Screen::cursorName()
{
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr)
        return {};
    std::string name = image->name != nullptr ? image->name : "";
    XFree(image);
    return name;
}

juce::Image Screen::grab(juce::Rectangle<int> area)
{
    return grabScreen(display, area);
}

juce::Image settledGrab(Screen& screen, juce::Rectangle<int> area, bool animated)
{
    // The web view's helper puts the page's frames on screen when it is idle, which it is not while a test
    // asks the page one thing after another: the picture is taken after a pause, and once the screen stops
    // changing unless the view is animated.
    pumpFor(150);
    auto image = screen.grab(area);
    for (int tries = 0; tries < 10 && !animated; ++tries)
    {
        pumpFor(100);
        auto next = screen.grab(area);
        const bool settled = sameImage(next, image);
        image = next;
        if (settled)
            break;
    }
    return image;
}

juce::Colour Screen::pixel(juce::Point<int> at)
{
    const auto image = grab({at.x, at.y, 1, 1});
    return image.isValid() ? image.getPixelAt(0, 0) : juce::Colour();
}

int Screen::distinctColours(juce::Rectangle<int> area)
{
    const auto image = grab(area);
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert(image.getPixelAt(x, y).getARGB() & 0xffffffu);
    return static_cast<int>(colours.size());
}

} // namespace velto::test
