# Sourced by the image benchmarks: makes the engine benchmark's two
# 8000 x 6000 PNG images in $data (noise on grey; the second with a drawn
# rectangle), with ImageMagick's resource policy raised for them (Debian's
# caps it at 256 MiB and 128 Mpixel; a policy file found first in
# MAGICK_CONFIGURE_PATH).
cat > "$data/policy.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH=$data
convert -size 8000x6000 xc:gray -seed 11 +noise Random -depth 8 "$data/a.png"
convert "$data/a.png" -fill '#20c040' -draw 'rectangle 1000,800 5200,4100' -depth 8 "$data/b.png"
