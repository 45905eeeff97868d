// The busy cursor over a window for the life of the object.
#pragma once

#include <gtk/gtk.h>

namespace tovi {

class WaitCursor {
  public:
    explicit WaitCursor(GtkWidget* window);
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    virtual ~WaitCursor();

  private:
    GdkWindow* window_ = nullptr;
    GdkCursor* previous_ = nullptr;
};

}  // namespace tovi
