// The program's pictures: splash, about picture and icon, embedded in the program.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace veltris {

QPixmap SplashPicture();
QPixmap AboutPicture();
QIcon ProgramIcon();

} // namespace veltris
