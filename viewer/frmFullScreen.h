// The full-screen viewer: one picture at its natural size on a black window
// that covers the screen, centred where it fits and scrollable where it does
// not. Positions and sizes inside the window are device pixels.
#pragma once

#include "platform/Form.h"
#include "platform/ScrollBar.h"
#include "viewer/FullScreenPicture.h"

#include <functional>

namespace vantile::platform {
class FileListBox;
}

namespace vantile {

class frmFullScreen : public platform::Form {
    Q_OBJECT
public:
    frmFullScreen();

    // Thickness of a shown scroll bar, and the bars' steps, in device pixels.
    static constexpr int BarThickness = 17;
    static constexpr int SmallChange = 10;
    static constexpr int LargeChange = 100;

    // The file list that Right and Left step through: selecting an entry
    // there opens it here. Set by the owner; without it the keys do nothing.
    std::function<platform::FileListBox*()> fileList;

    FullScreenPicture* Picture1;
    platform::ScrollBar* VScroll;
    platform::ScrollBar* HScroll;

    // Gives the hidden window the screen's size.
    void SizeToScreen();
    // Centres Picture1 in the window; leaves the bars as they are.
    void CenterPicture();
    // Opens the picture file at `path`: loads it, lays it out, shows the
    // window and gives Picture1 the focus. A picture that cannot be loaded
    // closes the viewer and shows the error message.
    void OpenPicture(const QString& path);

    // The window's inner width and height in device pixels (W and H).
    int innerWidth() const;
    int innerHeight() const;
    // Where a bar stands, in device pixels.
    QRect barGeometry(const platform::ScrollBar* bar) const;

    void Picture1_Click();
    void Picture1_KeyPress(int KeyAscii);
    void Picture1_KeyUp(int KeyCode, int Shift);
    void Form_Click();
    void VScroll_Change();
    void VScroll_Scroll();
    void HScroll_Change();
    void HScroll_Scroll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectEvents();
    // Releases the picture and hides the window.
    void ReleaseAndHide();
    void DecideVScroll();
    void DecideHScroll();
    void placeBar(platform::ScrollBar* bar, double left, double top, int width, int height);

    QRect m_vBarRect;
    QRect m_hBarRect;
    bool m_pressOnBackground = false;
};

} // namespace vantile
