// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What needs Qt Widgets lives in a module of its own (wavlet-widgets.so), loaded only where the
// session bus had no StatusNotifierWatcher when Wavlet started: the QApplication that widgets
// need, the XEmbed tray icon with its QMenu, and the QMenu popped up for a D-Bus host that asks
// for one. Everywhere else the application is a QCoreApplication and neither the widgets nor the
// Gui library is ever mapped. The choice is made before the application object exists, since QWidget needs a
// QApplication and there is only ever one application object.

#include "DBusTypes.h"
#include "platform/MenuModel.h"

#include <QPoint>

#include <functional>
#include <memory>

class QCoreApplication;
class QMenu;
class QString;

namespace wavlet
{

// The icon in an XEmbed tray, with the menu it opens. A new model of the same shape updates the
// menu in place; another shape makes a new menu, once the one the user looks at has closed.
class XEmbedTray
{
  public:
    struct Handlers
    {
        std::function<void(bool shown)> menuShown; // the QMenu's aboutToShow and aboutToHide
        std::function<void()> middleClick;
    };
    virtual ~XEmbedTray() = default;
    // Shown with its first icon; an icon without one is an empty slot in the panel.
    virtual void setLook(const SniPixmapList& pixmaps, const QString& toolTip) = 0;
    virtual void setMenu(std::shared_ptr<const Menu> menu) = 0;
    // The menu the tray opens now; for tests.
    virtual QMenu* currentMenu() const = 0;
};

class WidgetsModule
{
  public:
    virtual ~WidgetsModule() = default;
    // A QApplication, owned by the caller; argc must outlive it.
    virtual QCoreApplication* makeApplication(int& argc, char** argv) = 0;
    // Whether an XEmbed tray (a _NET_SYSTEM_TRAY_S0 owner) is on the display now.
    virtual bool xembedTrayPresent() = 0;
    virtual std::unique_ptr<XEmbedTray> makeXEmbedTray(XEmbedTray::Handlers handlers) = 0;
    // A menu made for this one showing, at the point on the screen, and gone when it closes.
    virtual void popUpMenu(std::shared_ptr<const Menu> menu, QPoint at) = 0;
    // The QMenu for a model, with its actions wired to the model's targets; owned by the caller.
    virtual QMenu* renderMenu(std::shared_ptr<const Menu> menu) = 0;
};

// What choosing an item does, handed to the module so that it has one behaviour with the D-Bus menu.
using ChooseMenuItem = void (*)(const MenuItem& item);

// Loads the module from beside the program, or from where the package installs it; null, and a
// note saying why, where it cannot be loaded. Loaded once; never unloaded.
WidgetsModule* loadWidgetsModule();
// The module once loaded (or given), else null: the application is then a QCoreApplication.
WidgetsModule* widgetsModule();
// A module linked in rather than loaded, as the tests do.
void useWidgetsModule(WidgetsModule* module);

} // namespace wavlet

// The module's one entry point.
extern "C" wavlet::WidgetsModule* wavlet_widgets_module(wavlet::ChooseMenuItem choose);
