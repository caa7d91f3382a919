// Draws the program's pictures and writes them in the formats the program
// embeds: the splash (484 x 588) and the about picture (620 x 615) as 24-bit
// uncompressed Windows bitmaps, and the 64 x 64 program icon as a 32-bit icon
// file.
//
//   artwork-gen OUTPUT_FOLDER

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The palette: deep slate, a steel blue, brass for the scale, warm white text.
const QColor kNight(0x12, 0x1c, 0x2b);
const QColor kSlate(0x23, 0x36, 0x4f);
// Several places draw on this colour and the brass through lighter(), where 150 means half as
// bright again, so a change here shifts those tints as well.
const QColor kSteel(0x4f, 0x86, 0xb8);
const QColor kBrass(0xd9, 0xa4, 0x41);
const QColor kBrassDark(0x9c, 0x6f, 0x22);
const QColor kPaper(0xf4, 0xef, 0xe6);
const QColor kDisplay(0x9c, 0xf2, 0xb0);

// Low byte first whatever the host's byte order, as both file formats want: 0x1234 is written as
// 34 12.
void put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v)
{
    // Shifts of 0, 8, 16 and 24 put the lowest byte first, so 54 becomes 36 00 00 00 in
    // hexadecimal.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The 40-byte header that both the bitmap and the icon image begin with. A positive height means
// that the rows are stored bottom-up, which is why both writers count y down from the last row.
// The fields must stay in this order and at these widths, as readers find them by position.
std::string infoHeader(int width, int height, int bits, uint32_t imageSize)
{
    std::string h;
    put32(h, 40);
    put32(h, static_cast<uint32_t>(width));
    put32(h, static_cast<uint32_t>(height));
    put16(h, 1);
    put16(h, static_cast<uint16_t>(bits));
    put32(h, 0); // uncompressed
    put32(h, imageSize);
    // The field counts pixels per metre: 96 / 0.0254 is about 3780.
    put32(h, 3780); // 96 pixels per inch
    put32(h, 3780);
    put32(h, 0);
    put32(h, 0);
    return h;
}

// 24 bits per pixel, rows bottom-up, each row padded to 4 bytes.
std::string bitmapFile(const QImage& image)
{
    const int w = image.width(), h = image.height();
    // Rounds the row's bytes up to a multiple of 4. A width of 150 gives 450 bytes, and (450 + 3)
    // & ~3 is 452, so two bytes of padding; a width of 484 gives 1452, which needs none.
    const int row = (w * 3 + 3) & ~3;
    std::string pixels;
    pixels.reserve(static_cast<size_t>(row) * h);
    for (int y = h - 1; y >= 0; --y) {
        std::string line;
        for (int x = 0; x < w; ++x) {
            QRgb p = image.pixel(x, y);
            // The format stores blue, green, red in that order; alpha is dropped.
            line += static_cast<char>(qBlue(p));
            line += static_cast<char>(qGreen(p));
            line += static_cast<char>(qRed(p));
        }
        line.resize(static_cast<size_t>(row), '\0');
        pixels += line;
    }
    std::string file = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header. For the 484 x 588 splash the
    // pixels take 1452 * 588 = 853776 bytes, so the size written is 853830.
    put32(file, static_cast<uint32_t>(54 + pixels.size()));
    put32(file, 0);
    // Where the pixels begin, counted from the start of the file; it has to change if either
    // header grows.
    put32(file, 54);
    file += infoHeader(w, h, 24, static_cast<uint32_t>(pixels.size()));
    return file + pixels;
}

// One 32-bit image with its AND mask, in an icon file.
std::string iconFile(const QImage& image)
{
    // Only the width is read and it serves as the height too, so the image must be square.
    const int size = image.width();
    // An icon's header gives twice the height, as it counts the colour rows and the mask rows
    // together: 128 for a 64 pixel icon. An image size of 0 is allowed for uncompressed data.
    std::string data = infoHeader(size, size * 2, 32, 0);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            QRgb p = image.pixel(x, y);
            data += static_cast<char>(qBlue(p));
            data += static_cast<char>(qGreen(p));
            data += static_cast<char>(qRed(p));
            data += static_cast<char>(qAlpha(p));
        }
    // One bit per pixel, with rows padded to 32 bits: 64 pixels take 8 bytes, and 48 pixels take 8
    // as well.
    const int maskRow = ((size + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        // A set bit marks a pixel that is fully transparent; partly transparent ones stay clear
        // and rely on their alpha. The leftmost pixel is the highest bit, so x = 10 sets 0x20 in
        // byte 1.
        std::string row(static_cast<size_t>(maskRow), '\0');
        for (int x = 0; x < size; ++x)
            if (qAlpha(image.pixel(x, y)) == 0)
                row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        data += row;
    }
    std::string file;
    put16(file, 0);
    put16(file, 1); // icon
    put16(file, 1); // one image
    // The width and height fields hold one byte each, so 256 does not fit and is written as 0.
    file += static_cast<char>(size == 256 ? 0 : size);
    file += static_cast<char>(size == 256 ? 0 : size);
    file += '\0'; // no palette
    file += '\0';
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<uint32_t>(data.size()));
    // The image follows the 6-byte directory and its single 16-byte entry, hence 22.
    put32(file, 22);
    return file + data;
}

// A bench scale: platform on a column, a base with a digital display.
void drawScale(QPainter& p, QRectF box, const QString& reading)
{
    // Every measure below is a fraction of the box, so the same drawing serves the splash, the
    // about picture and the icon. The parts are painted from back to front, and later ones cover
    // the edges of earlier ones.
    const qreal w = box.width(), h = box.height();
    const qreal x = box.left(), y = box.top();
    p.setPen(Qt::NoPen);
    // Shadow on the ground.
    QRadialGradient shadow(QPointF(x + w / 2, y + h * 0.97), w * 0.5);
    shadow.setColorAt(0, QColor(0, 0, 0, 120));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setBrush(shadow);
    p.drawEllipse(QPointF(x + w / 2, y + h * 0.97), w * 0.5, h * 0.05);
    // Base.
    QLinearGradient base(0, y + h * 0.62, 0, y + h * 0.95);
    // Gradient points are in the painter's coordinates, not relative to the shape, so each
    // gradient has to include the box's offset.
    base.setColorAt(0, kSteel.lighter(115));
    base.setColorAt(1, kSlate);
    p.setBrush(base);
    p.drawRoundedRect(QRectF(x + w * 0.06, y + h * 0.62, w * 0.88, h * 0.33), h * 0.04, h * 0.04);
    // Display.
    QRectF display(x + w * 0.2, y + h * 0.69, w * 0.6, h * 0.17);
    p.setBrush(kNight);
    p.drawRoundedRect(display, h * 0.02, h * 0.02);
    QFont digits(QStringLiteral("DejaVu Sans Mono"));
    // Follows the box height: 290 gives 31 pixels, and the icon's 50 gives 5. The cast cuts the
    // fraction off, and Qt refuses a pixel size of 0, so a box less than about 10 units high would
    // not get its font size.
    digits.setPixelSize(static_cast<int>(h * 0.11));
    digits.setBold(true);
    p.setFont(digits);
    p.setPen(kDisplay);
    p.drawText(display.adjusted(w * 0.03, 0, -w * 0.03, 0), Qt::AlignRight | Qt::AlignVCenter, reading);
    // Without this the column, platform and weight would be outlined in the display's colour.
    p.setPen(Qt::NoPen);
    // Column.
    QLinearGradient column(x + w * 0.46, 0, x + w * 0.54, 0);
    column.setColorAt(0, kBrassDark);
    column.setColorAt(0.5, kBrass.lighter(120));
    column.setColorAt(1, kBrassDark);
    p.setBrush(column);
    // Runs from 0.3 to 0.62 of the height, so it meets the platform's lower edge and the top of
    // the base without a gap.
    p.drawRect(QRectF(x + w * 0.46, y + h * 0.3, w * 0.08, h * 0.32));
    // Platform.
    QLinearGradient plate(0, y + h * 0.2, 0, y + h * 0.32);
    plate.setColorAt(0, kBrass.lighter(130));
    plate.setColorAt(1, kBrassDark);
    p.setBrush(plate);
    QPainterPath platform;
    platform.moveTo(x + w * 0.1, y + h * 0.3);
    platform.lineTo(x + w * 0.9, y + h * 0.3);
    platform.lineTo(x + w * 0.82, y + h * 0.21);
    platform.lineTo(x + w * 0.18, y + h * 0.21);
    platform.closeSubpath();
    p.drawPath(platform);
    // A weight on the platform.
    QLinearGradient weight(x + w * 0.38, 0, x + w * 0.62, 0);
    weight.setColorAt(0, QColor(0x6b, 0x74, 0x80));
    weight.setColorAt(0.4, QColor(0xc9, 0xd1, 0xda));
    weight.setColorAt(1, QColor(0x55, 0x5c, 0x66));
    p.setBrush(weight);
    // The body ends at 0.22, just below the platform's top edge at 0.21, and the knob drawn next
    // overlaps the body in the same way, so no background shows between them.
    p.drawRoundedRect(QRectF(x + w * 0.38, y + h * 0.07, w * 0.24, h * 0.15), w * 0.02, w * 0.02);
    p.drawRect(QRectF(x + w * 0.46, y + h * 0.03, w * 0.08, h * 0.05));
}

// The gradient and the grid start at 0,0 and take only the size from the rectangle, so it has to
// begin at the origin, as an image's own rect() does. The faint grid pen is left set on the
// painter; the drawing functions called afterwards choose their own.
void background(QPainter& p, const QRect& r)
{
    QLinearGradient sky(0, 0, 0, r.height());
    sky.setColorAt(0, kSlate);
    sky.setColorAt(1, kNight);
    p.fillRect(r, sky);
    // A fine grid, like graph paper under the instrument.
    p.setPen(QColor(255, 255, 255, 14));
    for (int x = 0; x < r.width(); x += 22)
        p.drawLine(x, 0, x, r.height());
    for (int y = 0; y < r.height(); y += 22)
        p.drawLine(0, y, r.width(), y);
}

void text(QPainter& p, const QRectF& box, const QString& s, int px, bool bold, QColor c,
          Qt::Alignment align = Qt::AlignHCenter | Qt::AlignTop, qreal spacing = 0)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Pixels rather than points, so that the layout does not depend on the screen's resolution.
    f.setPixelSize(px);
    f.setBold(bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    p.setFont(f);
    p.setPen(c);
    p.drawText(box, align | Qt::TextWordWrap, s);
}

QImage splash()
{
    // A new QImage holds undefined pixels; the background fills the whole of it before anything
    // else is drawn.
    QImage img(484, 588, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    background(p, img.rect());
    text(p, QRectF(0, 48, 484, 80), QStringLiteral("VELTRIS"), 64, true, kPaper, Qt::AlignHCenter | Qt::AlignTop, 8);
    // Centred by its numbers: 172 + 140 + 172 = 484. The scale's box below is too, as 82 + 320 +
    // 82 = 484.
    p.fillRect(QRectF(172, 132, 140, 3), kBrass);
    text(p, QRectF(0, 146, 484, 30), QStringLiteral("scale link for RS-232"), 20, false, kSteel.lighter(150));
    drawScale(p, QRectF(82, 200, 320, 290), QStringLiteral("12.345 kg"));
    text(p, QRectF(0, 520, 484, 24), QStringLiteral("connecting to the scale\u2026"), 15, false, kPaper.darker(130));
    return img;
}

// Read when the about picture is drawn, so main has to set it before that.
QString gVersion = QStringLiteral("0");

QImage about()
{
    QImage img(620, 615, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    background(p, img.rect());
    drawScale(p, QRectF(36, 60, 240, 220), QStringLiteral("0.000 kg"));
    text(p, QRectF(300, 70, 300, 70), QStringLiteral("VELTRIS"), 52, true, kPaper, Qt::AlignLeft | Qt::AlignTop, 6);
    p.fillRect(QRectF(302, 140, 120, 3), kBrass);
    text(p, QRectF(300, 156, 300, 60), QStringLiteral("scale link for RS-232"), 20, false, kSteel.lighter(150),
         Qt::AlignLeft | Qt::AlignTop);
    text(p, QRectF(40, 320, 540, 190),
         QStringLiteral("Veltris shows every byte your weighing scale sends, as it arrives, and keeps "
                        "it until you clear it. Save the transcript to a text file, load one back, "
                        "and change the line settings in the RS-232 dialog.\n\n"
                        "Made by the Veltris team."),
         17, false, kPaper, Qt::AlignLeft | Qt::AlignTop);
    text(p, QRectF(40, 540, 460, 24), QStringLiteral("Version ") + gVersion, 15, false, kPaper.darker(130),
         Qt::AlignLeft | Qt::AlignTop);
    return img;
}

// Declared ahead because the overload without a size calls it before its definition.
QImage icon(int size);

QImage icon()
{
    return icon(64);
}

// The program icon at any size: the same drawing, scaled from its 64 x 64 design.
QImage icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    // The margin and the rounded corners are never painted, so they keep this transparency, and
    // the icon file's mask is made from it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in the 64 x 64 design. The divisor is a floating-point number
    // because whole-number division would make the factor 0 for sizes under 64; 16 gives 0.25.
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, kSlate);
    bg.setColorAt(1, kNight);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    // The empty reading leaves the display blank, as digits would be about 5 design units high.
    drawScale(p, QRectF(8, 8, 48, 50), QString());
    return img;
}

// Succeeds only if the file opens and takes every byte. An existing file is replaced, and the
// folder must already exist, as opening a file does not create it.
bool save(const std::string& path, const std::string& bytes)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

} // namespace

// The installer's and uninstaller's page header (150 x 57, as the installer
// shows it): the program's icon and name on white, the page's own colour.
QImage installerHeader()
{
    QImage img(150, 57, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn at 44 pixels rather than shrunk from a larger picture; with 6 above it, 7 of the 57
    // rows remain below.
    p.drawImage(QPointF(6, 6), icon(44));
    text(p, QRectF(56, 0, 94, 57), QStringLiteral("Veltris"), 20, true, QColor(0x20, 0x2a, 0x30),
         Qt::AlignLeft | Qt::AlignVCenter);
    return img;
}

// The picture beside the installer's and uninstaller's first and last
// pages (164 x 314): the splash's ground, the icon and the name.
QImage installerSide()
{
    QImage img(164, 314, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    background(p, img.rect());
    // Centred: 34 + 96 + 34 = 164, and likewise 52 + 60 + 52 for the brass line.
    p.drawImage(QPointF(34, 40), icon(96));
    text(p, QRectF(0, 150, 164, 40), QStringLiteral("VELTRIS"), 26, true, kPaper, Qt::AlignHCenter | Qt::AlignTop, 3);
    p.fillRect(QRectF(52, 190, 60, 2), kBrass);
    text(p, QRectF(0, 200, 164, 24), QStringLiteral("scale link for RS-232"), 12, false, kSteel.lighter(150));
    return img;
}

int main(int argc, char** argv)
{
    // Has to exist before any text is painted, as Qt's fonts need it. It also takes the options Qt
    // knows, such as -platform, out of argc and argv, so the count below sees only the program's
    // own arguments.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: artwork-gen OUTPUT_FOLDER VERSION\n");
        return 2;
    }
    const std::string out = argv[1];
    gVersion = QString::fromLocal8Bit(argv[2]);
    // Stops at the first picture that cannot be saved: the later ones are not drawn, and those
    // already written stay in the folder.
    bool ok = save(out + "/splash.bmp", bitmapFile(splash())) &&
              save(out + "/about.bmp", bitmapFile(about())) &&
              save(out + "/veltris.ico", iconFile(icon())) &&
              save(out + "/installer-header.bmp", bitmapFile(installerHeader())) &&
              save(out + "/installer-side.bmp", bitmapFile(installerSide()));
    // The desktop's icon theme sizes (hicolor), drawn from the same artwork.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok = ok && icon(size).save(QString::fromStdString(out + "/veltris-" + std::to_string(size) + ".png"), "PNG");
    // One message covers a failure in any of the files; the status is 1 here, against 2 for wrong
    // arguments.
    if (!ok) {
        std::fprintf(stderr, "artwork-gen: cannot write to %s\n", out.c_str());
        return 1;
    }
    return 0;
}
