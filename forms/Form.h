// Windows and dialogs of the form layer: load (construct without showing),
// show modeless or modal, hide, unload with a cancel flag.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QEventLoop;
class QMenuBar;
class QScreen;

namespace vantile::forms {

// Layout units: 15 twips make one pixel.
constexpr int TwipsPerPixel = 15;
constexpr int Px(int twips)
{
    return twips >= 0 ? (twips + TwipsPerPixel / 2) / TwipsPerPixel : -((-twips + TwipsPerPixel / 2) / TwipsPerPixel);
}

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(Qt::WindowFlags flags = Qt::Window);
    ~Form() override;

    // Runs the load handler once, without showing the window.
    void Load();
    bool Loaded() const { return m_loaded; }
    // Shows the window (loading it first). A modal show returns only when the
    // window is hidden again; the other windows take no input meanwhile.
    void Show(bool modal = false);
    void Hide();
    bool Visible() const { return isVisible(); }
    // Asks the window to unload: runs the unload handler, which may set the
    // cancel flag to keep it loaded. Returns true when the window unloaded.
    bool Unload();

    // The inner area that holds the controls, below the menu bar if any.
    QWidget* client() const { return m_client; }
    QMenuBar* menuBar();
    void setClientSize(int width, int height);
    // Takes its laid-out size and centres its frame on the available area
    // of `target` (null: the window's own), putting the window there.
    void CenterOnScreen(QScreen* target = nullptr);

    // The window a dialog belongs to. Shown from hidden while it stands on
    // another monitor than the one that holds most of its owner, the dialog
    // is centred on the owner's (a window never shown stands on the primary
    // monitor). Set by the owner of the form; unset, the window stays put.
    std::function<QWidget*()> centredOn;

    // Called once the window has unloaded (FormRef destroys it then).
    std::function<void()> onUnloaded;

protected:
    virtual void Form_Load() {}
    virtual void Form_Unload(int& Cancel) { (void)Cancel; }
    virtual void Form_Activate() {}

    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The one unload path of Unload() and the close event.
    bool unload(bool fromCloseEvent);

    QWidget* m_client;
    QMenuBar* m_menuBar = nullptr;
    bool m_loaded = false;
    bool m_unloading = false;
    QPointer<QEventLoop> m_modalLoop;
};

// The single instance of a window class, created when it is first used
// (the way a form is loaded by naming it) and destroyed when it unloads.
template <class T>
class FormRef {
public:
    // `setUp` runs on each new instance before its load handler: the owner
    // hands the window what it needs of the rest of the program there.
    explicit FormRef(std::function<void(T&)> setUp = {}) : m_setUp(std::move(setUp)) {}

    // The window, loaded (its load handler has run).
    T& operator()()
    {
        if (!m_form) {
            m_form = std::make_unique<T>();
            if (m_setUp)
                m_setUp(*m_form);
            m_form->onUnloaded = [this] { m_dead = std::move(m_form); };
            m_form->Load();
        }
        return *m_form;
    }
    T* operator->() { return &(*this)(); }
    bool IsLoaded() const { return m_form != nullptr; }
    T* get() const { return m_form.get(); }
    // Unloading a window that is not loaded does nothing.
    void Unload()
    {
        if (m_form)
            m_form->Unload();
        // A window that unloaded from its own close event is deleted here, outside it.
        m_dead.reset();
    }
    // Destroys the window without running its handlers (end of process).
    void Destroy()
    {
        m_dead.reset();
        m_form.reset();
    }

private:
    std::function<void(T&)> m_setUp;
    std::unique_ptr<T> m_form;
    std::unique_ptr<T> m_dead; // unloaded, waiting to be deleted outside its own events
};

} // namespace vantile::forms
