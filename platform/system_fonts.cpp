/*
 * Finds a fixed-pitch font by asking what Qt really resolves each request to.
 */
#include "platform/system_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QString>

namespace veltris {

QFont FixedPitchFont(int pixelSize)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(pixelSize);
    if (QFontInfo(mono).fixedPitch())
        return mono;
    for (const char* family : {"Consolas", "Lucida Console", "DejaVu Sans Mono", "Liberation Mono"}) {
        QFont candidate(QString::fromLatin1(family));
        candidate.setPixelSize(pixelSize);
        // Qt may substitute another font for a missing family, so the resolved name must match
        // too.
        if (QFontInfo(candidate).fixedPitch() && QFontInfo(candidate).family() == candidate.family())
            return candidate;
    }
    // Reached without a match, so this font may not be fixed pitch.
    return mono;
}

} // namespace veltris
