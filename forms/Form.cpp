/*
 * Runs a window through load, show, hide and unload, calling its handlers through RunHandler so
 * that an error they throw is reported and the step goes on. Show and Hide load the window first.
 * A modal Show blocks in a local event loop that m_modalLoop points to, and hiding or unloading
 * the window quits that loop. Unload() and the close event share one path, which a cancel flag can
 * stop.
 */
#include "forms/Form.h"

#include "forms/Application.h"
#include "forms/Screens.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

namespace vantile::forms {

Form::Form(Qt::WindowFlags flags) : QWidget(nullptr, flags), m_client(new QWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_client);
    m_client->setObjectName(QStringLiteral("client"));
}

Form::~Form()
{
    if (m_modalLoop)
        m_modalLoop->quit();
}

QMenuBar* Form::menuBar()
{
    if (!m_menuBar) {
        m_menuBar = new QMenuBar(this);
        static_cast<QVBoxLayout*>(layout())->setMenuBar(m_menuBar);
    }
    return m_menuBar;
}

void Form::setClientSize(int width, int height) { m_client->setFixedSize(width, height); }

void Form::CenterOnScreen(QScreen* target)
{
    adjustSize();
    if (target)
        PutOnScreen(*this, target);
    if (const QScreen* s = target ? target : screen()) {
        const QRect avail = s->availableGeometry();
        const QSize frame = frameGeometry().size();
        // Half the frame is taken off the centre: a 400 by 300 frame on an area centred at (960,
        // 540) goes to (760, 390).
        move(avail.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

void Form::Load()
{
    if (m_loaded)
        return;
    // Set before the handler runs, so that a Show() or Hide() inside Form_Load does not start it
    // again.
    m_loaded = true;
    RunHandler([this] { Form_Load(); });
}

void Form::Show(bool modal)
{
    Load();
    if (!isVisible() && centredOn) {
        QScreen* owners = ScreenHolding(centredOn());
        if (owners && ScreenHolding(this) != owners)
            CenterOnScreen(owners);
    }
    if (modal)
        setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    RunHandler([this] { Form_Activate(); });
    // Form_Activate may already have hidden the window; a loop started then would miss the hide
    // that should end it.
    if (modal && isVisible()) {
        QEventLoop loop;
        m_modalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        if (m_modalLoop == &loop)
            m_modalLoop = nullptr;
        setWindowModality(Qt::NonModal);
    }
}

void Form::Hide()
{
    Load();
    hide();
}

void Form::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising, and leaves the modal
    // loop running.
    if (m_modalLoop && !event->spontaneous())
        m_modalLoop->quit();
}

bool Form::Unload() { return unload(false); }

void Form::closeEvent(QCloseEvent* event)
{
    // The close box asks for an unload; a set cancel flag keeps the window.
    if (unload(true))
        event->accept();
    else
        event->ignore();
}

bool Form::unload(bool fromCloseEvent)
{
    if (!m_loaded)
        return true;
    // A request while the unload handler runs (a second close while it shows
    // a message box) leaves the unload under way to finish.
    if (m_unloading)
        return false;
    // If the handler throws before setting this, it stays 0 and the unload goes on.
    int cancel = 0;
    m_unloading = true;
    RunHandler([&] { Form_Unload(cancel); });
    m_unloading = false;
    if (cancel)
        return false;
    m_loaded = false;
    // An accepted close event hides the window itself.
    if (!fromCloseEvent)
        hide();
    if (m_modalLoop)
        m_modalLoop->quit();
    if (onUnloaded)
        onUnloaded();
    return true;
}

} // namespace vantile::forms
