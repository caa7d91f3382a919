/*
 * Builds the pictures from Qt resource paths, so no separate files are needed.
 */
#include "ui/artwork.h"

namespace veltris {

QPixmap SplashPicture() { return QPixmap(QStringLiteral(":/veltris/splash.bmp")); }
QPixmap AboutPicture() { return QPixmap(QStringLiteral(":/veltris/about.bmp")); }
QIcon ProgramIcon() { return QIcon(QStringLiteral(":/veltris/veltris.ico")); }

} // namespace veltris
