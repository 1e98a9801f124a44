// The main window's thumbnail handlers: the build run and the page.
#include "app/frmMain.h"

#include "app/Module.h"
#include "forms/Events.h"
#include "system/Paths.h"
#include "thumbs/ThumbnailJobs.h"
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantile {

using forms::MousePointer;

void frmMain::cmdShow_Click() { MakeThumbnails(); }

// The running build notices this after the picture it is drawing.
void frmMain::cmdCancel_Click() { cmdCancel->setEnabled(false); }

void frmMain::MakeThumbnails()
{
    const QPointer<frmMain> self(this);
    const int folderAtStart = folderChanges;
    latestRunFolder = folderAtStart;

    forms::SetMousePointer(this, MousePointer::Hourglass);
    ImageList1.Clear();
    // Drawn from the pictures at the device pixels of the window's monitor
    // (74 x the ratio, rounded up), laid out on the 74 logical pixels.
    const qreal ratio = devicePixelRatioF();
    ImageList1.SetDevicePixelRatio(ratio);
    const int side = int(std::ceil(Picture3->scaleWidth() * ratio - 1e-6));
    const int n = File->listCount();
    Module::intThumbCount = 0;
    cmdCancel->setEnabled(true);
    cmdShow->setEnabled(false);
    ClearThumbnailButtons(true);
    const QString prefix = system::JoinPath(File->path(), QString());
    QStringList paths;
    paths.reserve(n);
    for (int i = 0; i < n; ++i)
        paths << prefix + File->list(i);
    // Workers draw the thumbnails ahead, for Picture3's side and backgrounds;
    // each enters the store here, in list order. Leaving the run stops them.
    ThumbnailJobs jobs(paths, side, Picture3->backColor(), Picture2->backColor(),
                       std::make_unique<ThumbnailCache>());
    float shownEdge = -1;

    // The results that arrived together enter the store in one step, with
    // one bar update and one pass of the event loop: the pictures before the
    // batch's last passed their test, the last's comes after the pass.
    for (int i = 0; i < n;) {
        std::vector<ThumbnailJobs::Result> batch = jobs.takeReady(i, n - i);
        // Input served while waiting may have closed the window or replaced
        // the file list (perhaps with a run of its own): stop, storing nothing.
        if (!self || closing)
            return;
        if (folderChanges != folderAtStart)
            break;
        // Cancelled while picture i was awaited: it is stored alone, uncounted.
        if (!cmdCancel->isEnabled())
            batch.resize(1);
        const int last = i + int(batch.size()) - 1;
        for (ThumbnailJobs::Result& thumb : batch)
            ImageList1.Add(thumb.image, std::move(thumb.packed));
        Module::intThumbCount += last - i;
        ShowProgress(last + 1, n, shownEdge);

        forms::DoEvents();
        // Closed meanwhile: the window's controls are not to be touched again.
        if (!self || closing)
            return;
        // Cancelled, ended by a run started from inside this one, or the file
        // list replaced by a folder change: stop as a cancel does.
        if (!cmdCancel->isEnabled() || folderChanges != folderAtStart)
            break;
        ++Module::intThumbCount;
        i = last + 1;
    }

    Picture4->cls();
    Picture4->setProgress(0, 0);
    // After a folder change the store was emptied for the new list: the page
    // stays down as the folder change left it, unless a later run rebuilt the
    // store for that list.
    const bool storeMatchesList = latestRunFolder == folderChanges;
    if (storeMatchesList) {
        SetPageRange();
        ShowThumbnails();
    } else {
        Module::intThumbCount = 0; // the store holds none of them any more
    }
    cmdCancel->setEnabled(false);
    cmdShow->setEnabled(storeMatchesList || File->listCount() > 0);
    forms::SetMousePointer(this, MousePointer::Default);
}

void frmMain::ClearThumbnailButtons(bool repaintNow)
{
    const int lastButton = Module::intLastButton;
    for (int k = 0; k <= lastButton; ++k) {
        Command1[k]->setPicture(QImage());
        Command1[k]->setCaption(QString());
        Command1[k]->setAccessibleName(QString());
        Command1[k]->hide();
        if (repaintNow)
            Command1[k]->repaint();
    }
}

void frmMain::ShowProgress(int done, int total, float& shownEdge)
{
    const float x = float(double(done) / double(total) * Picture4->scaleWidth());
    Picture4->drawBox(0, 0, x, Picture4->scaleHeight());
    Picture4->setProgress(done, total);
    if (BarEdgeMoved(shownEdge, x)) { // else the bar looks as it did
        // Only the columns between the edge shown and the new one changed;
        // they are shown at most once a frame of the screen.
        Picture4->refreshColumnsPaced(std::max(shownEdge, 0.f), x);
        shownEdge = x;
    }
}

void frmMain::SetPageRange()
{
    // Two thumbnails a row: one scroll step moves the page by a row.
    if (Module::intThumbCount > Module::intLastButton + 1) {
        VScroll1->setMax((Module::intThumbCount - Module::intLastButton) / 2);
        VScroll1->setBarValue(0);
        VScroll1->setEnabled(true);
    } else {
        VScroll1->setMax(0);
        VScroll1->setBarValue(0);
        VScroll1->setEnabled(false);
    }
}

void frmMain::ShowThumbnails()
{
    const int last = std::min(Module::intThumbCount - 1, Module::intLastButton);
    // The window takes the focus, except from the page's own scroll bar while
    // the user moves it with the keys.
    if (!VScroll1->hasFocus())
        setFocus();
    int k = 0;
    for (; k <= last; ++k) {
        const int n = VScroll1->barValue() * 2 + k + 1;
        if (n > Module::intThumbCount)
            break;
        Command1[k]->show();
        Command1[k]->setPicture(ImageList1.ListImage(n));
        const QString name = system::DisplayPath(File->list(n - 1));
        Command1[k]->setCaption(ShortenName(name));
        // A reader has room for the whole name.
        Command1[k]->setAccessibleName(name);
    }
    for (; k <= Module::intLastButton; ++k)
        Command1[k]->hide();
}

void frmMain::VScroll1_Change() { ShowThumbnails(); }

void frmMain::VScroll1_Scroll() { ShowThumbnails(); }

void frmMain::Command1_Click(int index)
{
    forms::SetScreenMousePointer(MousePointer::Hourglass);
    // Selecting the file opens it in the viewer before the call returns; the
    // viewer decodes first the rows that the centring brings into view.
    Module::frmFullScreen().ExpectCentring();
    File->setListIndex(VScroll1->barValue() * 2 + index);
    Module::frmFullScreen().CenterPicture();
    forms::SetScreenMousePointer(MousePointer::Default);
}

} // namespace vantile
