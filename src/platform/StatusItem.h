#pragma once
// The application's one status (tray) item.

#include "platform/Drawing.h"
#include "platform/MenuModel.h"

#include <memory>
#include <string>

namespace wavlet
{

class StatusButton
{
  public:
    virtual ~StatusButton() = default;
    virtual void setImage(std::shared_ptr<const Image> image) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setFont(const Font& font) = 0;
    // A longer description shown on hover, set after the title; by default the title serves.
    virtual void setToolTip(const std::string& toolTip) { (void)toolTip; }
};

class StatusItem
{
  public:
    virtual ~StatusItem() = default;
    // The item's button, or null; callers then skip every change of look.
    virtual StatusButton* button() = 0;
    // Replaces the previous menu; it opens when the item is clicked.
    virtual void setMenu(std::shared_ptr<const Menu> menu) = 0;
};

inline constexpr double kVariableStatusItemLength = -1.0;

class StatusBar
{
  public:
    virtual ~StatusBar() = default;
    // Never null; the item stays shown while held.
    virtual std::shared_ptr<StatusItem> statusItem(double length) = 0;
};

} // namespace wavlet
