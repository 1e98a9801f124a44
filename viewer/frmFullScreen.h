// The full-screen viewer: one picture at its natural size on a black window
// that covers the screen, centred where it fits and scrollable where it does
// not. Positions and sizes inside the window are device pixels.
#pragma once

#include "forms/Form.h"
#include "forms/ScrollBar.h"
#include "viewer/FullScreenPicture.h"
#include "viewer/PicturePrefetch.h"
#include "viewer/RestOfPicture.h"

#include <QPointer>
#include <QScreen>

#include <functional>

namespace vantile::forms {
class FileListBox;
}

namespace vantile {

class frmFullScreen : public forms::Form {
    Q_OBJECT
public:
    frmFullScreen();

    // Thickness of a shown scroll bar, and the bars' steps, in device pixels.
    static constexpr int BarThickness = 17;
    static constexpr int SmallChange = 10;
    static constexpr int LargeChange = 100;

    // The file list that Right and Left step through: selecting an entry
    // there opens it here. Set by the owner; without it the keys do nothing.
    std::function<forms::FileListBox*()> fileList;
    // The window the viewer opens over: it covers the monitor that holds
    // most of it. Set by the owner; without it the primary monitor.
    std::function<QWidget*()> ownerWindow;
    // A decode of `path` begun before this window existed (the picture given
    // on the command line, decoded while the main window is made): a cold
    // open takes it instead of decoding the file here when it holds at least
    // `firstRows` rows of the file as it is now; nothing otherwise. Set by
    // the owner; without it every cold open decodes.
    std::function<std::optional<PreparedPicture>(const QString& path, int firstRows)> decodedAhead;

    FullScreenPicture* Picture1; // the picture shown, at its natural size; it holds the keyboard focus
    forms::ScrollBar* VScroll;
    forms::ScrollBar* HScroll;

    // Gives the hidden window the size of the owner's monitor, and that
    // monitor's device pixel ratio.
    void SizeToScreen();
    // Centres Picture1 in the window; leaves the bars as they are. Rows of
    // the picture that come into view undecoded are decoded first.
    void CenterPicture();
    // The next open is followed by CenterPicture (a thumbnail click): a
    // large JPEG opened cold then decodes first the rows in view once
    // centred, not its top screenful.
    void ExpectCentring() { m_centringExpected = true; }
    // Opens the picture file at `path`: loads it, lays it out, shows the
    // window and gives Picture1 the focus. A picture that cannot be loaded
    // closes the viewer and shows the error message. Then the neighbour in
    // the file list (the next; after a Left, the previous) is prepared ahead.
    void OpenPicture(const QString& path);
    // The picture prepared ahead.
    const PicturePrefetch& prefetch() const { return m_prefetch; }
    // The rows of a large JPEG opened cold that were not decoded before it
    // was shown.
    const RestOfPicture& rest() const { return m_rest; }

    // The window's inner width and height in device pixels (W and H): its
    // monitor's, exactly as the window system counts them.
    int innerWidth() const;
    int innerHeight() const;
    // Where a bar stands, in device pixels.
    QRect barGeometry(const forms::ScrollBar* bar) const;

    void Picture1_Click();
    void Picture1_KeyPress(int KeyAscii);
    void Picture1_KeyUp(int KeyCode, int Shift);
    void Form_Click();
    void VScroll_Change();
    void VScroll_Scroll();
    void HScroll_Change();
    void HScroll_Scroll();
    // The file list was filled anew (another folder).
    void File_ListReset();
    // The rest of the picture was decoded (a queued call from the worker;
    // the application's event boundary catches what it throws).
    Q_INVOKABLE void Picture1_RestDecoded();

protected:
    void Form_Load() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A close request (Alt+F4, the window manager's close) closes the viewer
    // as a click does; the window stays loaded.
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectEvents();
    // Sets the monitor's scaled geometry again where a late one replaced it.
    void KeepMonitorGeometry();
    // Releases the picture and hides the window.
    void ReleaseAndHide();
    void DecideVScroll();
    void DecideHScroll();
    void placeBar(forms::ScrollBar* bar, double left, double top, int width, int height);
    void PrepareNeighbour();
    // The rows not decoded yet, on the worker.
    void DecodeRestOfPicture();
    // Decodes the rows the window shows now where they are not decoded yet.
    void DecodeVisibleRows();
    // The rest decoded (`ok`) or faulty: the whole picture shown either way.
    void RestOfPictureEnded(bool ok);

    QSize m_deviceSize;              // of the monitor the window was sized to
    QPointer<QScreen> m_sizedScreen; // that monitor
    QRect m_vBarRect;
    QRect m_hBarRect;
    bool m_pressOnBackground = false;
    bool m_steppingBack = false; // a Left is opening the previous picture
    int m_neighbourStep = 1;     // where the shown picture's neighbour lies in the list
    PicturePrefetch m_prefetch;
    QString m_shownPath;
    bool m_restPending = false; // while rows of the shown picture are not decoded yet
    bool m_centringExpected = false;
    RestOfPicture m_rest{this, "Picture1_RestDecoded"};
};

} // namespace vantile
