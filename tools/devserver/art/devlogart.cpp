// quenholt-devlog-art: paints the development service's devlog pictures and writes them as C++ source.
//
//   quenholt-devlog-art OUTPUT.cpp [--pictures DIR]
//
// Every post of the devlog table that has pictures gets a scene painted from its kind and seed, saved
// as WebP twice: "<slug>.webp" (full size) and "<slug>-small.webp". OUTPUT.cpp embeds the bytes so that
// the service itself needs no image library; --pictures also writes the files, for looking at them.
// The painting is seeded, so a run gives the same pictures every time.

#include "devserver/devlogposts.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

namespace {

using quenholt::devserver::DevlogPost;
using quenholt::devserver::Scene;

// Every scene is painted on this canvas; the sizes below only scale it.
constexpr double canvasWidth = 800;
constexpr double canvasHeight = 400;
constexpr QSize fullSize(800, 400);
constexpr QSize smallSize(400, 200);
constexpr int webpQuality = 78;

// The launcher's night-sky palette, with a few colours of the painted world.
const QColor night(0x0a, 0x12, 0x1c);
const QColor deepBlue(0x16, 0x22, 0x3a);
const QColor amber(0xf4, 0xb2, 0x47);
const QColor teal(0x6f, 0xc3, 0xbf);
const QColor salmon(0xee, 0x8b, 0x7c);
const QColor dusk(0x5a, 0x34, 0x5e);
const QColor snow(0xc9, 0xd6, 0xe4);

class Painter {
public:
    Painter(QPainter& painter, std::uint32_t seed)
        : p(painter)
        , random(seed)
    {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
    }

    double uniform(double from, double to) { return from + random.generateDouble() * (to - from); }

    void sky(std::initializer_list<std::pair<double, QColor>> stops, double bottom = canvasHeight)
    {
        QLinearGradient gradient(0, 0, 0, bottom);
        for (const auto& [at, colour] : stops)
            gradient.setColorAt(at, colour);
        p.fillRect(QRectF(0, 0, canvasWidth, bottom), gradient);
    }

    void stars(int count, double maxY)
    {
        for (int i = 0; i < count; ++i) {
            QColor star = snow;
            star.setAlphaF(float(uniform(0.3, 1.0)));
            p.setBrush(star);
            const double r = uniform(0.6, 1.8);
            p.drawEllipse(QPointF(uniform(0, canvasWidth), uniform(0, maxY)), r, r);
        }
    }

    // A disc with a soft halo of `glow` times its radius.
    void glowingDisc(QPointF centre, double radius, QColor colour, double glow)
    {
        QRadialGradient halo(centre, radius * glow);
        QColor inner = colour;
        inner.setAlphaF(0.55f);
        QColor outer = colour;
        outer.setAlphaF(0);
        halo.setColorAt(0, inner);
        halo.setColorAt(1, outer);
        p.setBrush(halo);
        p.drawEllipse(centre, radius * glow, radius * glow);
        p.setBrush(colour);
        p.drawEllipse(centre, radius, radius);
    }

    // A line of hills: a sum of a few sine waves of random phase around `baseline`, filled down to the bottom.
    QPainterPath ridge(double baseline, double amplitude, double roughness)
    {
        struct Wave {
            double length, phase, weight;
        };
        std::vector<Wave> waves;
        waves.reserve(4);
        for (int i = 0; i < 4; ++i)
            waves.push_back({uniform(120, 420) / (1 + i * roughness), uniform(0, 2 * std::numbers::pi), 1.0 / (1 + i)});
        QPainterPath path(QPointF(0, canvasHeight));
        for (double x = 0; x <= canvasWidth; x += 8) {
            double y = 0;
            for (const Wave& wave : waves)
                y += wave.weight * std::sin(x / wave.length * 2 * std::numbers::pi + wave.phase);
            path.lineTo(x, baseline - amplitude * y / 2);
        }
        path.lineTo(canvasWidth, canvasHeight);
        path.closeSubpath();
        return path;
    }

    void fill(const QPainterPath& path, QColor colour)
    {
        p.setBrush(colour);
        p.drawPath(path);
    }

    // Layers of hills from far (light, high) to near (dark, low).
    void ridges(int layers, double top, double bottom, QColor far, QColor nearColour, double amplitude)
    {
        for (int i = 0; i < layers; ++i) {
            const double t = layers == 1 ? 1.0 : double(i) / (layers - 1);
            const QColor colour = mix(far, nearColour, t);
            fill(ridge(top + (bottom - top) * t, amplitude * (0.6 + 0.6 * t), 0.8), colour);
        }
    }

    void water(double top, QColor upper, QColor lower, QColor shimmer, int lines)
    {
        QLinearGradient gradient(0, top, 0, canvasHeight);
        gradient.setColorAt(0, upper);
        gradient.setColorAt(1, lower);
        p.fillRect(QRectF(0, top, canvasWidth, canvasHeight - top), gradient);
        for (int i = 0; i < lines; ++i) {
            QColor colour = shimmer;
            colour.setAlphaF(float(uniform(0.15, 0.6)));
            p.setBrush(colour);
            const double y = uniform(top + 4, canvasHeight);
            const double width = uniform(10, 60) * (0.5 + (y - top) / (canvasHeight - top));
            p.drawRoundedRect(QRectF(uniform(0, canvasWidth), y, width, 1.6), 0.8, 0.8);
        }
    }

    // A house: walls and a pitched roof standing on `ground`; lit windows in `light` when given.
    void house(double x, double ground, double width, double height, QColor colour, std::optional<QColor> light)
    {
        p.setBrush(colour);
        p.drawRect(QRectF(x, ground - height, width, height));
        QPainterPath roof;
        roof.moveTo(x - width * 0.1, ground - height);
        roof.lineTo(x + width / 2, ground - height - width * 0.55);
        roof.lineTo(x + width * 1.1, ground - height);
        roof.closeSubpath();
        p.drawPath(roof);
        if (light) {
            p.setBrush(*light);
            const double size = width * 0.18;
            p.drawRect(QRectF(x + width * 0.22, ground - height * 0.65, size, size * 1.2));
            if (uniform(0, 1) < 0.6)
                p.drawRect(QRectF(x + width * 0.6, ground - height * 0.65, size, size * 1.2));
        }
    }

    // A tower with battlements.
    void tower(double x, double ground, double width, double height, QColor colour)
    {
        p.setBrush(colour);
        p.drawRect(QRectF(x, ground - height, width, height));
        battlements(x - 3, ground - height, width + 6, colour);
    }

    void battlements(double x, double top, double width, QColor colour)
    {
        p.setBrush(colour);
        const double merlon = 9;
        p.drawRect(QRectF(x, top - 4, width, 5));
        for (double at = x; at + merlon <= x + width + 0.1; at += merlon * 2)
            p.drawRect(QRectF(at, top - 4 - merlon * 0.9, merlon, merlon));
    }

    void pine(double x, double ground, double height, QColor colour)
    {
        p.setBrush(colour);
        QPainterPath tree;
        tree.moveTo(x, ground - height);
        tree.lineTo(x + height * 0.28, ground);
        tree.lineTo(x - height * 0.28, ground);
        tree.closeSubpath();
        p.drawPath(tree);
    }

    void mist(double y, double height, QColor colour, double strength)
    {
        QLinearGradient gradient(0, y - height / 2, 0, y + height / 2);
        QColor clear = colour;
        clear.setAlphaF(0);
        QColor thick = colour;
        thick.setAlphaF(float(strength));
        gradient.setColorAt(0, clear);
        gradient.setColorAt(0.5, thick);
        gradient.setColorAt(1, clear);
        p.fillRect(QRectF(0, y - height / 2, canvasWidth, height), gradient);
    }

    static QColor mix(QColor a, QColor b, double t)
    {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t));
    }

    QPainter& p;
    QRandomGenerator random;
};

void paintHarbour(Painter& d)
{
    d.sky({{0, deepBlue}, {0.35, dusk}, {0.6, salmon}, {0.62, amber}}, 250);
    d.glowingDisc(QPointF(d.uniform(420, 600), 238), 34, amber, 3.2);
    d.fill(d.ridge(225, 40, 0.5), Painter::mix(dusk, deepBlue, 0.5));
    d.water(240, Painter::mix(salmon, dusk, 0.6), night, amber, 140);
    // The town on the western shore.
    QPainterPath shore(QPointF(0, 400));
    shore.lineTo(0, 270);
    shore.cubicTo(120, 262, 220, 280, 300, 330);
    shore.cubicTo(330, 350, 340, 380, 350, 400);
    shore.closeSubpath();
    d.fill(shore, night);
    for (double x = 10; x < 250; x += d.uniform(26, 40))
        d.house(x, 290 + x * 0.12, d.uniform(20, 30), d.uniform(18, 42), night, amber);
    // Boats with masts at the quays.
    for (int i = 0; i < 4; ++i) {
        const double x = 420 + i * d.uniform(70, 95);
        const double y = d.uniform(300, 360);
        QPainterPath hull;
        hull.moveTo(x - 30, y);
        hull.lineTo(x + 30, y);
        hull.lineTo(x + 20, y + 10);
        hull.lineTo(x - 20, y + 10);
        hull.closeSubpath();
        d.fill(hull, night);
        d.p.setBrush(night);
        d.p.drawRect(QRectF(x - 1.5, y - 70, 3, 70));
        d.p.drawRect(QRectF(x - 22, y - 58, 44, 2));
    }
}

void paintForge(Painter& d)
{
    d.p.fillRect(QRectF(0, 0, canvasWidth, canvasHeight), night);
    // The hearth's glow from below.
    QRadialGradient glow(QPointF(400, 380), 420);
    glow.setColorAt(0, amber);
    glow.setColorAt(0.25, salmon);
    glow.setColorAt(0.6, Painter::mix(dusk, night, 0.4));
    glow.setColorAt(1, night);
    d.p.setBrush(glow);
    d.p.drawRect(QRectF(0, 0, canvasWidth, canvasHeight));
    // The arch of the forge.
    QPainterPath arch;
    arch.addRect(QRectF(0, 0, canvasWidth, canvasHeight));
    QPainterPath opening;
    opening.moveTo(210, 400);
    opening.lineTo(210, 200);
    opening.arcTo(QRectF(210, 70, 380, 260), 180, -180);
    opening.lineTo(590, 400);
    opening.closeSubpath();
    d.fill(arch.subtracted(opening), Painter::mix(night, deepBlue, 0.3));
    // The anvil.
    QPainterPath anvil;
    anvil.moveTo(300, 300);
    anvil.lineTo(500, 300);
    anvil.quadTo(535, 300, 555, 282);
    anvil.lineTo(470, 282);
    anvil.lineTo(470, 270);
    anvil.lineTo(320, 270);
    anvil.quadTo(300, 280, 300, 300);
    anvil.addRect(QRectF(370, 300, 80, 50));
    anvil.addRect(QRectF(340, 350, 140, 20));
    d.fill(anvil.simplified(), night);
    // Sparks flying up from the anvil.
    for (int i = 0; i < 90; ++i) {
        const double angle = d.uniform(-2.6, -0.5);
        const double distance = d.uniform(10, 240);
        QColor spark = i % 3 ? amber : QColor(0xff, 0xe6, 0xa8);
        spark.setAlphaF(float(d.uniform(0.5, 1.0)));
        d.p.setBrush(spark);
        const double r = d.uniform(0.8, 2.4);
        d.p.drawEllipse(QPointF(430 + std::cos(angle) * distance, 265 + std::sin(angle) * distance), r, r);
    }
}

void paintLanterns(Painter& d)
{
    d.sky({{0, night}, {0.7, deepBlue}, {1, Painter::mix(deepBlue, dusk, 0.5)}});
    d.stars(160, 260);
    d.glowingDisc(QPointF(d.uniform(80, 200), 70), 22, snow, 2.5);
    d.ridges(2, 250, 300, Painter::mix(snow, deepBlue, 0.6), Painter::mix(snow, deepBlue, 0.3), 40);
    for (double x = 0; x < canvasWidth; x += d.uniform(30, 46))
        d.house(x, 360, d.uniform(22, 34), d.uniform(20, 50), night, amber);
    d.p.fillRect(QRectF(0, 358, canvasWidth, 42), night);
    for (int i = 0; i < 40; ++i) {
        const double y = d.uniform(30, 320);
        d.glowingDisc(QPointF(d.uniform(20, 780), y), 2 + 4 * (y / 320), amber, 3.0);
    }
}

void paintFens(Painter& d)
{
    d.sky({{0, Painter::mix(teal, deepBlue, 0.5)}, {0.55, Painter::mix(teal, snow, 0.4)}, {1, snow}}, 230);
    d.glowingDisc(QPointF(d.uniform(500, 680), 120), 26, QColor(0xfa, 0xf0, 0xd8), 3.5);
    d.fill(d.ridge(205, 25, 0.4), Painter::mix(teal, deepBlue, 0.45));
    d.water(225, Painter::mix(teal, snow, 0.3), Painter::mix(teal, night, 0.6), snow, 90);
    // Islands of reed beds.
    for (int i = 0; i < 7; ++i) {
        const double cx = d.uniform(0, canvasWidth);
        const double cy = d.uniform(245, 390);
        const double width = d.uniform(60, 180) * (cy / 300);
        d.p.setBrush(Painter::mix(QColor(0x3c, 0x5a, 0x3a), night, 0.5));
        d.p.drawEllipse(QPointF(cx, cy), width, width * 0.12);
        d.p.setBrush(Painter::mix(QColor(0x54, 0x6b, 0x3c), night, 0.35));
        for (int r = 0; r < int(width / 3); ++r) {
            const double x = cx + d.uniform(-width * 0.9, width * 0.9);
            const double height = d.uniform(8, 30) * (cy / 300);
            d.p.drawRect(QRectF(x, cy - height, 1.4, height));
        }
    }
    d.mist(240, 60, snow, 0.55);
    d.mist(320, 80, snow, 0.25);
}

void paintRamparts(Painter& d)
{
    d.sky({{0, deepBlue}, {0.45, Painter::mix(teal, deepBlue, 0.3)}, {0.8, amber}}, 300);
    d.stars(40, 90);
    d.ridges(2, 230, 270, Painter::mix(teal, deepBlue, 0.55), Painter::mix(deepBlue, night, 0.3), 50);
    const QColor stone = Painter::mix(night, deepBlue, 0.2);
    // The wall runs across the view, with two towers and a gatehouse.
    d.p.setBrush(stone);
    d.p.drawRect(QRectF(0, 280, canvasWidth, 120));
    d.battlements(0, 280, canvasWidth, stone);
    d.tower(d.uniform(80, 160), 400, 70, 200, stone);
    d.tower(d.uniform(560, 640), 400, 80, 230, stone);
    d.tower(360, 400, 90, 160, stone);
    d.p.setBrush(Painter::mix(amber, night, 0.3));
    d.p.drawRoundedRect(QRectF(385, 330, 40, 70), 18, 18);
    // Banners in the wind.
    for (double x : {150.0, 420.0, 640.0}) {
        d.p.setBrush(night);
        d.p.drawRect(QRectF(x, 140, 2.5, 60));
        QPainterPath flag;
        flag.moveTo(x + 2.5, 142);
        flag.quadTo(x + 20, 136, x + 36, 146);
        flag.quadTo(x + 20, 152, x + 2.5, 160);
        flag.closeSubpath();
        d.fill(flag, salmon);
    }
}

void paintTrail(Painter& d)
{
    d.sky({{0, Painter::mix(teal, deepBlue, 0.6)}, {0.6, Painter::mix(teal, snow, 0.5)}, {1, amber}}, 260);
    d.glowingDisc(QPointF(d.uniform(250, 550), 210), 20, QColor(0xff, 0xe9, 0xc0), 4);
    d.ridges(4, 200, 320, Painter::mix(teal, snow, 0.2), Painter::mix(QColor(0x24, 0x3b, 0x2f), night, 0.4), 70);
    // The road winds north into the hills.
    QPainterPath road;
    road.moveTo(330, 400);
    road.cubicTo(420, 360, 300, 330, 380, 300);
    road.cubicTo(430, 282, 400, 270, 410, 262);
    road.lineTo(414, 262);
    road.cubicTo(410, 272, 446, 284, 396, 302);
    road.cubicTo(330, 330, 470, 360, 480, 400);
    road.closeSubpath();
    d.fill(road, Painter::mix(amber, night, 0.45));
    for (int i = 0; i < 26; ++i) {
        const double x = d.uniform(0, canvasWidth);
        if (std::abs(x - 400) < 70)
            continue;
        const double ground = d.uniform(320, 410);
        d.pine(x, ground, d.uniform(30, 70) * ground / 360, Painter::mix(QColor(0x1c, 0x2e, 0x24), night, 0.3));
    }
}

void paintRidges(Painter& d)
{
    d.sky({{0, deepBlue}, {0.4, dusk}, {0.75, salmon}, {1, amber}}, 300);
    d.glowingDisc(QPointF(d.uniform(300, 500), 190), 48, QColor(0xff, 0xd9, 0x8a), 2.6);
    d.ridges(5, 170, 340, Painter::mix(salmon, dusk, 0.5), night, 80);
    d.mist(240, 50, salmon, 0.2);
}

void paintVillage(Painter& d)
{
    d.sky({{0, deepBlue}, {0.5, Painter::mix(teal, deepBlue, 0.5)}, {1, Painter::mix(amber, salmon, 0.5)}}, 300);
    d.stars(60, 120);
    d.ridges(2, 240, 280, Painter::mix(teal, deepBlue, 0.6), Painter::mix(deepBlue, night, 0.5), 45);
    const QColor walls = Painter::mix(night, deepBlue, 0.25);
    for (double x = 20; x < 780; x += d.uniform(40, 70)) {
        if (x > 330 && x < 470)
            continue; // the square stays open
        d.house(x, 350, d.uniform(30, 46), d.uniform(30, 70), walls, amber);
    }
    d.p.fillRect(QRectF(0, 348, canvasWidth, 52), Painter::mix(night, deepBlue, 0.1));
    // The well in the middle of the square.
    d.p.setBrush(Painter::mix(walls, snow, 0.15));
    d.p.drawRect(QRectF(380, 320, 40, 28));
    d.p.setBrush(walls);
    d.p.drawRect(QRectF(378, 282, 4, 40));
    d.p.drawRect(QRectF(418, 282, 4, 40));
    QPainterPath roof;
    roof.moveTo(370, 286);
    roof.lineTo(400, 266);
    roof.lineTo(430, 286);
    roof.closeSubpath();
    d.fill(roof, walls);
    d.glowingDisc(QPointF(400, 300), 3, amber, 8);
}

QImage paint(const DevlogPost& post, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(night);
    QPainter painter(&image);
    painter.scale(size.width() / canvasWidth, size.height() / canvasHeight);
    Painter d(painter, post.seed);
    switch (post.scene) {
    case Scene::harbour:
        paintHarbour(d);
        break;
    case Scene::forge:
        paintForge(d);
        break;
    case Scene::lanterns:
        paintLanterns(d);
        break;
    case Scene::fens:
        paintFens(d);
        break;
    case Scene::ramparts:
        paintRamparts(d);
        break;
    case Scene::trail:
        paintTrail(d);
        break;
    case Scene::ridges:
        paintRidges(d);
        break;
    case Scene::village:
        paintVillage(d);
        break;
    }
    return image;
}

QByteArray webp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(webpQuality);
    if (!writer.write(image)) {
        std::fprintf(stderr, "quenholt-devlog-art: can't write WebP (%s); is the Qt image formats plugin installed?\n",
                     qPrintable(writer.errorString()));
        return {};
    }
    return bytes;
}

struct Picture {
    QByteArray name;
    QByteArray bytes;
};

QByteArray cppSource(const std::vector<Picture>& pictures)
{
    QByteArray out = "// Made by quenholt-devlog-art from the devlog table: do not edit.\n\n"
                     "#include \"devserver/devlogpictures.h\"\n\n"
                     "namespace quenholt::devserver {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        out += "const unsigned char picture" + QByteArray::number(qulonglong(i)) + "[] = {";
        const QByteArray& bytes = pictures[i].bytes;
        for (qsizetype b = 0; b < bytes.size(); ++b) {
            out += (b % 24 == 0) ? "\n    " : " ";
            out += QByteArray::number(uchar(bytes[b])) + ',';
        }
        out += "\n};\n\n";
    }
    out += "const DevlogPicture all[] = {\n";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const QByteArray index = QByteArray::number(qulonglong(i));
        out += "    {\"" + pictures[i].name + "\", std::string_view(reinterpret_cast<const char*>(picture" + index +
               "), sizeof picture" + index + ")},\n";
    }
    out += "};\n\n} // namespace\n\n"
           "std::span<const DevlogPicture> devlogPictures()\n{\n    return all;\n}\n\n"
           "} // namespace quenholt::devserver\n";
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Leaving an unchanged file alone spares the build recompiling what depends on it.
    if (QFile existing(path); existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "quenholt-devlog-art: can't write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    QString output;
    QString pictureFolder;
    bool understood = true;
    for (qsizetype i = 0; i < arguments.size() && understood; ++i) {
        if (arguments[i] == QLatin1String("--pictures") && i + 1 < arguments.size())
            pictureFolder = arguments[++i];
        else if (output.isEmpty() && !arguments[i].startsWith(QLatin1Char('-')))
            output = arguments[i];
        else
            understood = false;
    }
    if (!understood || output.isEmpty()) {
        std::fprintf(stderr, "Usage: quenholt-devlog-art OUTPUT.cpp [--pictures DIR]\n");
        return 2;
    }

    std::vector<Picture> pictures;
    for (const DevlogPost& post : quenholt::devserver::devlogPosts) {
        if (!quenholt::devserver::hasPictures(post))
            continue;
        const QByteArray slug(post.slug.data(), qsizetype(post.slug.size()));
        for (const auto& [suffix, size] : {std::pair{".webp", fullSize}, std::pair{"-small.webp", smallSize}}) {
            QByteArray bytes = webp(paint(post, size));
            if (bytes.isEmpty())
                return 1;
            pictures.push_back({slug + suffix, std::move(bytes)});
        }
    }

    if (!pictureFolder.isEmpty()) {
        if (!QDir().mkpath(pictureFolder))
            return 1;
        for (const Picture& picture : pictures) {
            if (!writeFile(QDir(pictureFolder).filePath(QString::fromLatin1(picture.name)), picture.bytes))
                return 1;
        }
    }
    return writeFile(output, cppSource(pictures)) ? 0 : 1;
}
