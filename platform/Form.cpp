/*
 * Gives a top-level window a cycle of load, show, hide and unload, its hooks run through
 * RunHandler. Show loads first and, when modal, blocks in a nested event loop that hiding,
 * unloading, closing or destroying the window ends. Unload and the close box both ask Form_Unload,
 * which refuses by setting its cancel argument.
 */
#include "platform/Form.h"

#include "platform/Application.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QVBoxLayout>

namespace vantile::platform {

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

void Form::Load()
{
    if (m_loaded)
        return;
    // Set before the hook runs, so a Form_Load that calls Show or Hide does not load again.
    m_loaded = true;
    RunHandler([this] { Form_Load(); });
}

void Form::Show(bool modal)
{
    Load();
    if (modal)
        setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    RunHandler([this] { Form_Activate(); });
    // Form_Activate may already have hidden the window; a loop entered then would wait for a hide
    // that is past.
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
    // Spontaneous hides come from the window system, so they leave the modal loop running.
    if (m_modalLoop && !event->spontaneous())
        m_modalLoop->quit();
}

bool Form::Unload()
{
    // True when nothing is loaded; false from inside Form_Unload, so the hook is not entered
    // again.
    if (!m_loaded || m_unloading)
        return !m_loaded;
    int cancel = 0;
    m_unloading = true;
    RunHandler([&] { Form_Unload(cancel); });
    m_unloading = false;
    if (cancel)
        return false;
    // Cleared before onUnloaded, where a further Unload then returns true at once.
    m_loaded = false;
    hide();
    if (m_modalLoop)
        m_modalLoop->quit();
    if (onUnloaded)
        onUnloaded();
    return true;
}

void Form::closeEvent(QCloseEvent* event)
{
    // The close box asks for an unload; a set cancel flag keeps the window.
    if (!m_loaded) {
        event->accept();
        return;
    }
    int cancel = 0;
    m_unloading = true;
    RunHandler([&] { Form_Unload(cancel); });
    m_unloading = false;
    if (cancel) {
        event->ignore();
        return;
    }
    m_loaded = false;
    event->accept();
    if (m_modalLoop)
        m_modalLoop->quit();
    if (onUnloaded)
        onUnloaded();
}

} // namespace vantile::platform
