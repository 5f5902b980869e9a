// Draws the notifier's pictures from their SVG sources (icon.svg, hero.svg)
// when the program is built:
//
//   hvnotify_pictures <source folder> <output folder>
//
// writes hvnotify.ico (an icon directory of PNG pictures of 16, 24, 32, 48,
// 64 and 256 pixels), hero.png (364 x 180) and herosm.png (182 x 90). Exit
// code 0 when all three were written.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

QImage Draw(QSvgRenderer& svg, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void Put16(QByteArray& out, unsigned v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(QByteArray& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, (v >> 16) & 0xFFFF);
}

// An icon file whose pictures are PNG data, smallest first.
QByteArray Icon(QSvgRenderer& svg, const std::vector<int>& sides) {
    std::vector<QByteArray> pictures;
    for (int side : sides) pictures.push_back(Png(Draw(svg, side, side)));
    QByteArray out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // an icon
    Put16(out, static_cast<unsigned>(sides.size()));
    unsigned offset = 6 + 16 * static_cast<unsigned>(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        unsigned side = sides[i] >= 256 ? 0 : static_cast<unsigned>(sides[i]);
        out.append(static_cast<char>(side));
        out.append(static_cast<char>(side));
        out.append('\0');  // no palette
        out.append('\0');
        Put16(out, 1);   // planes
        Put16(out, 32);  // bits per pixel
        Put32(out, static_cast<unsigned>(pictures[i].size()));
        Put32(out, offset);
        offset += static_cast<unsigned>(pictures[i].size());
    }
    for (const QByteArray& p : pictures) out.append(p);
    return out;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "hvnotify_pictures: %s cannot be written\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hvnotify_pictures <source folder> <output folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]), output = QString::fromLocal8Bit(argv[2]);
    QSvgRenderer icon(source + "/icon.svg"), hero(source + "/hero.svg");
    if (!icon.isValid() || !hero.isValid()) {
        std::fprintf(stderr, "hvnotify_pictures: the SVG sources in %s cannot be read\n", argv[1]);
        return 1;
    }
    bool ok = Write(output + "/hvnotify.ico", Icon(icon, {16, 24, 32, 48, 64, 256}));
    ok = Write(output + "/hero.png", Png(Draw(hero, 364, 180))) && ok;
    ok = Write(output + "/herosm.png", Png(Draw(hero, 182, 90))) && ok;
    return ok ? 0 : 1;
}
