/*
 * Copies part of the X root window into a JUCE image, and saves images as PNG files. Grabbing
 * clips the area first, then converts the server's pixels one by one; saving goes through a
 * temporary file, so a failed write leaves the old target in place.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velto
{

juce::Image grabScreen(_XDisplay* display, juce::Rectangle<int> area)
{
    const auto root = DefaultRootWindow(display);
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    area = area.getIntersection({0, 0, screen.width, screen.height}); // XGetImage fails beyond the screen
    if (area.isEmpty())
        return {};
    XImage* grabbed = XGetImage(display, root, area.getX(), area.getY(), (unsigned)area.getWidth(),
                                (unsigned)area.getHeight(), AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // The shifts expect red, green and blue in the low 24 bits, as on common TrueColor
                // screens: 0x336699 gives 0x33, 0x66 and 0x99.
                const auto value = XGetPixel(grabbed, x, y);
                pixels.setPixelColour(x, y,
                                      juce::Colour((juce::uint8)((value >> 16) & 0xff),
                                                   (juce::uint8)((value >> 8) & 0xff),
                                                   (juce::uint8)(value & 0xff)));
            }
    }
    XDestroyImage(grabbed);
    return image;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    if (!image.isValid())
        return false;
    file.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(file);
    {
        // This scope closes the stream before the temporary file replaces the target. On an early
        // return the temporary file's destructor deletes it.
        juce::FileOutputStream out(temporary.getFile());
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace velto
