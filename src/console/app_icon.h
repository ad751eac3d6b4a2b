// The application icon, drawn in code so it is sharp at every size and
// screen scale.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zentrel {

// One picture of the icon, `size` pixels square.
QPixmap ZentrelIconPixmap(int size);
// The icon, each size drawn when first asked for.
QIcon ZentrelIcon();

}  // namespace zentrel
