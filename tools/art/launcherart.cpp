// quenholt-launcher-art: paints the launcher's logo and its night-sky background picture.
//
//   quenholt-launcher-art OUTPUT_DIR [--fonts DIR]
//
// Writes OUTPUT_DIR/logo.png (the wordmark, amber on transparent) and OUTPUT_DIR/night.jpg (the
// background of the window's right-hand area). The wordmark's letters are the outlines of the
// launcher's own condensed bold font; the sky is seeded, so a run gives the same pictures every time.

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

const QColor amber(0xf4, 0xb2, 0x47);
const QColor page(0x0a, 0x12, 0x1c);

constexpr double pi = std::numbers::pi;

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return colour;
}

// A four-pointed star: long points up, down, left and right, pinched towards the centre.
QPainterPath sparkle(QPointF centre, double length, double width)
{
    QPainterPath path;
    for (int i = 0; i < 4; ++i) {
        const double angle = i * pi / 2 - pi / 2;
        const QPointF tip = centre + QPointF(std::cos(angle), std::sin(angle)) * length;
        const QPointF side = centre + QPointF(std::cos(angle + pi / 4), std::sin(angle + pi / 4)) * width;
        if (i == 0)
            path.moveTo(tip);
        else
            path.lineTo(tip);
        path.quadTo(centre + (side - centre) * 0.35, side);
        const double next = angle + pi / 2;
        const QPointF nextTip = centre + QPointF(std::cos(next), std::sin(next)) * length;
        path.quadTo(centre + (side - centre) * 0.35, nextTip);
    }
    path.closeSubpath();
    return path;
}

// The wordmark: a spire rising out of two ridges with a star at its tip, thin rules to either side,
// and the name beneath in widely spaced condensed capitals.
QImage logo(const QString& family)
{
    constexpr int width = 960;
    constexpr int height = 360;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(amber);

    // The name.
    QFont font(family);
    font.setPixelSize(172);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 14);
    QPainterPath name;
    name.addText(0, 0, font, QStringLiteral("VELDSPIRE"));
    QRectF bounds = name.boundingRect();
    const double nameScale = (width - 24) / bounds.width();
    QTransform fit;
    fit.translate(width / 2.0, height - 12);
    fit.scale(nameScale, nameScale);
    fit.translate(-bounds.center().x(), -bounds.bottom());
    name = fit.map(name);
    bounds = name.boundingRect();
    p.drawPath(name);

    // The mark: a slim spire between two lower shoulders, cut from one outline so that they join cleanly.
    const double cx = width / 2.0;
    const double base = bounds.top() - 26;
    const double spireTop = 58;
    QPainterPath mark;
    mark.moveTo(cx - 96, base);
    mark.lineTo(cx - 46, base - 52);
    mark.lineTo(cx - 30, base - 38);
    mark.lineTo(cx - 12, base - 88);
    mark.lineTo(cx, spireTop);
    mark.lineTo(cx + 12, base - 88);
    mark.lineTo(cx + 30, base - 38);
    mark.lineTo(cx + 46, base - 52);
    mark.lineTo(cx + 96, base);
    mark.closeSubpath();
    p.drawPath(mark);
    // The right-hand faces lie in shade: a half-strength amber over the same outline's right half.
    QPainterPath shade;
    shade.addRect(QRectF(cx, 0, 200, base + 1));
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(withAlpha(Qt::black, 0.35));
    p.drawPath(mark.intersected(shade));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(amber);

    // The star above the spire, with a small companion.
    p.drawPath(sparkle(QPointF(cx, 26), 26, 6));
    p.drawPath(sparkle(QPointF(cx + 52, 52), 10, 2.6));

    // Rules from the mark's foot out to the ends of the name, fading away.
    for (const int side : {-1, 1}) {
        const double from = cx + side * 112;
        const double to = side < 0 ? bounds.left() + 6 : bounds.right() - 6;
        QLinearGradient fade(from, 0, to, 0);
        fade.setColorAt(0, amber);
        fade.setColorAt(1, withAlpha(amber, 0));
        p.setBrush(fade);
        p.drawRect(QRectF(std::min(from, to), base - 3, std::abs(to - from), 3));
    }
    p.end();
    return image;
}

class Sky {
public:
    explicit Sky(QImage& image)
        : p(&image)
        , w(image.width())
        , h(image.height())
        , random(0x5eed'4e1d)
    {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
    }

    double uniform(double from, double to) { return from + random.generateDouble() * (to - from); }

    void gradient()
    {
        QLinearGradient sky(0, 0, 0, h);
        sky.setColorAt(0.0, QColor(0x05, 0x09, 0x10));
        sky.setColorAt(0.45, page);
        sky.setColorAt(0.8, QColor(0x12, 0x21, 0x36));
        sky.setColorAt(1.0, QColor(0x1b, 0x2d, 0x44));
        p.fillRect(QRectF(0, 0, w, h), sky);
    }

    // A soft glow: many faint overlapping clouds along a curve from the lower left to the upper right.
    void nebula()
    {
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        const QColor colours[] = {QColor(0x2d, 0x7a, 0x86), QColor(0x4a, 0x3f, 0x8c), QColor(0x6f, 0xc3, 0xbf),
                                  QColor(0x7a, 0x4a, 0x7e)};
        for (int i = 0; i < 260; ++i) {
            const double t = uniform(0, 1);
            const double x = w * (0.05 + 0.95 * t);
            const double y = h * (0.78 - 0.62 * t + 0.09 * std::sin(t * 2 * pi * 1.3)) + uniform(-90, 90);
            const double radius = uniform(60, 240) * (1.1 - 0.4 * std::abs(t - 0.5));
            const QColor colour = colours[random.bounded(4)];
            QRadialGradient cloud(QPointF(x, y), radius);
            cloud.setColorAt(0, withAlpha(colour, uniform(0.015, 0.05)));
            cloud.setColorAt(1, withAlpha(colour, 0));
            p.setBrush(cloud);
            p.drawEllipse(QPointF(x, y), radius, radius);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // Mostly faint pinpricks, thicker along the nebula band, a few bright stars with halos and rays.
    void stars(int count)
    {
        for (int i = 0; i < count; ++i) {
            double x = uniform(0, w);
            double y = uniform(0, h * 0.92);
            if (uniform(0, 1) < 0.35) {
                const double t = uniform(0, 1);
                x = w * (0.05 + 0.95 * t) + uniform(-60, 60);
                y = h * (0.78 - 0.62 * t + 0.09 * std::sin(t * 2 * pi * 1.3)) + uniform(-110, 110);
            }
            const double brightness = std::pow(uniform(0, 1), 3.2);
            const double radius = 0.45 + brightness * 1.5;
            const double tint = uniform(0, 1);
            QColor colour = tint < 0.15  ? QColor(0xff, 0xe2, 0xb0)
                            : tint < 0.4 ? QColor(0xc8, 0xdc, 0xff)
                                         : QColor(0xee, 0xf2, 0xf6);
            // Stars low in the sky sink into the horizon's haze.
            const double haze = std::clamp((h * 0.92 - y) / (h * 0.35), 0.15, 1.0);
            p.setBrush(withAlpha(colour, (0.25 + 0.75 * brightness) * haze));
            p.drawEllipse(QPointF(x, y), radius, radius);
            if (brightness > 0.7) {
                QRadialGradient halo(QPointF(x, y), radius * 6);
                halo.setColorAt(0, withAlpha(colour, 0.35 * haze));
                halo.setColorAt(1, withAlpha(colour, 0));
                p.setBrush(halo);
                p.drawEllipse(QPointF(x, y), radius * 6, radius * 6);
            }
            if (brightness > 0.93) {
                p.setBrush(withAlpha(colour, 0.7 * haze));
                p.drawPath(sparkle(QPointF(x, y), radius * 7, radius * 0.7));
            }
        }
    }

    // A jagged ridge across the bottom by midpoint displacement; `spire` stands one tall rock needle at that
    // fraction of the width.
    void ridge(double baseline, double amplitude, QColor colour, double spire, std::uint32_t seed, double rim = 0)
    {
        QRandomGenerator local(seed);
        constexpr int steps = 256;
        std::vector<double> heights(steps + 1, 0.0);
        heights[0] = local.generateDouble() - 0.5;
        heights[steps] = local.generateDouble() - 0.5;
        double spread = 0.45;
        for (int stride = steps; stride > 1; stride /= 2) {
            for (int at = stride / 2; at < steps; at += stride)
                heights[at] =
                    (heights[at - stride / 2] + heights[at + stride / 2]) / 2 + (local.generateDouble() - 0.5) * spread;
            spread *= 0.64;
        }
        // Scaled so that the highest crest or lowest dip is `amplitude` / 2 from the baseline.
        double largest = 1e-9;
        for (const double height : heights)
            largest = std::max(largest, std::abs(height));
        for (double& height : heights)
            height /= largest;
        QPainterPath path(QPointF(0, h));
        for (int i = 0; i <= steps; ++i) {
            const double x = double(w) * i / steps;
            double top = baseline - amplitude * heights[i] / 2;
            if (spire > 0) {
                // A needle of rock, steeper on its left, on a broad shoulder.
                const double d = (x - spire * w) / w;
                const double needle = d < 0 ? -d / 0.014 : d / 0.022;
                top -= h * 0.21 * std::pow(std::max(0.0, 1 - needle), 1.8) +
                       h * 0.08 * std::max(0.0, 1 - std::abs(d) / 0.1);
            }
            path.lineTo(x, top);
        }
        path.lineTo(w, h);
        path.closeSubpath();
        p.setBrush(colour);
        p.drawPath(path);
        // Starlight catching the crest.
        if (rim > 0) {
            p.setPen(QPen(withAlpha(QColor(0x9f, 0xc8, 0xd8), rim), 1.4));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            p.setPen(Qt::NoPen);
        }
    }

    // A faint glow along the horizon, behind the nearest ridge.
    void horizonGlow(double y)
    {
        QLinearGradient glow(0, y - h * 0.2, 0, y + h * 0.05);
        glow.setColorAt(0, withAlpha(QColor(0x6f, 0xc3, 0xbf), 0));
        glow.setColorAt(0.8, withAlpha(QColor(0x6f, 0xc3, 0xbf), 0.07));
        glow.setColorAt(1, withAlpha(QColor(0x6f, 0xc3, 0xbf), 0));
        p.fillRect(QRectF(0, y - h * 0.2, w, h * 0.25), glow);
    }

    // A light grain that keeps the gradients from banding once they are compressed.
    void grain(QImage& image)
    {
        p.end();
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int n = int(random.bounded(5)) - 2;
                const QRgb c = line[x];
                line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                               std::clamp(qBlue(c) + n, 0, 255));
            }
        }
    }

    QPainter p;

private:
    int w;
    int h;
    QRandomGenerator random;
};

QImage night()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    Sky sky(image);
    sky.gradient();
    sky.nebula();
    sky.stars(3400);
    sky.horizonGlow(1080 * 0.86);
    sky.ridge(1080 * 0.8, 200, QColor(0x0e, 0x19, 0x27), 0, 11, 0.1);
    sky.ridge(1080 * 0.88, 170, QColor(0x08, 0x0f, 0x19), 0.68, 29, 0.08);
    sky.ridge(1080 * 0.97, 70, QColor(0x04, 0x07, 0x0c), 0, 47);
    sky.grain(image);
    return image;
}

bool save(const QImage& image, const QString& path, const char* format, int quality)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    if (qstrcmp(format, "jpg") == 0)
        writer.setOptimizedWrite(true);
    if (!writer.write(image)) {
        std::fprintf(stderr, "quenholt-launcher-art: can't write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    QString output;
    QString fonts = QStringLiteral(QUENHOLT_FONT_DIR);
    bool understood = true;
    for (qsizetype i = 0; i < arguments.size() && understood; ++i) {
        if (arguments[i] == QLatin1String("--fonts") && i + 1 < arguments.size())
            fonts = arguments[++i];
        else if (output.isEmpty() && !arguments[i].startsWith(QLatin1Char('-')))
            output = arguments[i];
        else
            understood = false;
    }
    if (!understood || output.isEmpty()) {
        std::fprintf(stderr, "Usage: quenholt-launcher-art OUTPUT_DIR [--fonts DIR]\n");
        return 2;
    }

    const int font =
        QFontDatabase::addApplicationFont(fonts + QStringLiteral("/barlow-condensed-latin-700-normal.woff2"));
    if (font < 0) {
        std::fprintf(stderr, "quenholt-launcher-art: can't load the condensed bold font from %s\n", qPrintable(fonts));
        return 1;
    }
    const QString family = QFontDatabase::applicationFontFamilies(font).value(0);

    if (!save(logo(family), output + QStringLiteral("/logo.png"), "png", 0))
        return 1;
    return save(night(), output + QStringLiteral("/night.jpg"), "jpg", 85) ? 0 : 1;
}
