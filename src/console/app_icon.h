// The application icon, drawn in code so it is sharp at every size and
// screen scale.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zentrel {

// One picture of the icon, `size` pixels square.
QPixmap ZentrelIconPixmap(int size);
// The icon at the usual sizes.
QIcon ZentrelIcon();

}  // namespace zentrel
