#!/usr/bin/env python3
"""Writes the seeds the fuzz targets start from, made from the test fixtures so they
cannot drift from them: MakeSeeds.py SOURCE_ROOT OUT_DIR [PARSERCFG_JYX]."""
import pathlib
import shutil
import struct
import sys

MAX_SEED = 64 * 1024


def hex_datagrams(path):
    """The datagrams of a .hex fixture: hex bytes, '#' comments, blocks split by '--'."""
    blocks, current = [], []
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line == "--":
            blocks.append(bytes(current))
            current = []
        elif line:
            current.extend(int(word, 16) for word in line.split())
    if current:
        blocks.append(bytes(current))
    return [b for b in blocks if b]


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def fdp_tail(values):
    """The bytes FuzzedDataProvider takes from the end of the data for `values`, a
    list of (byte count, value) in the order the target consumes them (each value's
    first consumed byte is its most significant)."""
    consumed = []
    for count, value in values:
        consumed.extend((value >> (8 * (count - 1 - i))) & 0xFF for i in range(count))
    return bytes(reversed(consumed))


def bulk_description(lx, ly, ax, ay, major, build, serial=b"FUZZ00000001"):
    """A 540-byte bulk description block (layout 2; numbers in decimal digits)."""
    b = bytearray(540)
    b[4] = 2
    b[5:7] = le16(lx)
    b[7:9] = le16(ly)
    b[9], b[10] = ax + 1, ay + 1
    b[13], b[14] = 2, 2
    b[436:438] = le16(major)
    b[438:440] = le16(build)
    b[440:440 + len(serial)] = serial
    return bytes(b)


def hid_record(lx=120, ly=70, ax=9, ay=7):
    """A 48-byte HID description record."""
    r = bytearray(48)
    r[0:4] = b"\xff\xff" + le16(44)
    r[4:8] = le16(5400) + le16(7500)
    r[8:20] = b"FUZZ01234567"
    r[20:32] = le16(lx) + le16(ly) + le16(ax) + le16(ay) + le16(20) + le16(20)
    r[37], r[46] = 1, 0x11
    return bytes(r)


def oldest_report(lx, ly):
    """An oldest description report (03 FF FF) with LED counts and the 0xABCD mark."""
    oldest = bytearray(64)
    oldest[0:4] = b"\x03\xff\xff\x00"
    oldest[4:8] = le16(5400) + le16(7500)
    oldest[8:20] = b"FUZZ01234567"
    oldest[20:24] = le16(lx) + le16(ly)
    oldest[28:35] = le16(0xABCD) + le16(0x2000) + le16(0x1800) + b"\x01"
    return bytes(oldest)


def add_unit_profile_seeds(src, add):
    """Frame answers for the device parameter library: a checked-dump frame's block
    and table, and a secure-read frame fed its own request file."""
    def text(s):
        return bytes([len(s)]) + b"".join(le16(ord(c)) for c in s)
    def head(units, size, string4):
        return bytes([1]) + le16(units) + le16(size) + le16(0x0300) + text("KSIMH0000001") + text(string4)
    block = bytearray(144)
    block[0] = 0xDD
    block[132:144] = le32(2) + le32(1) + le32(0x0800F800)
    table = b"".join(bytes([i, 0, v & 0xFF, v >> 8]) + bytes(8) for i, v in enumerate((93, 92, 104)))
    items = b""
    for s in range(3):
        items += bytes([64]) + bytes([2, 6, 0, s]) + bytes(block[s * 60:s * 60 + 60]).ljust(60, b"\xff")
    items += bytes([4, 2, 6, 8, 3])
    items += bytes([64]) + bytes([2, 7, 0, 0]) + table.ljust(60, b"\xff") + bytes([4, 2, 7, 8, 1])
    add("unit_profile_answers", "checked_22", head(3, 180, "22.20.07\0\0\0\0\0\0K") + items)
    request = hex_datagrams(src / "unitprofile/test/data/secure_request.hex")[0]
    secure = bytes([64]) + request + bytes([64]) + bytes([2, 1]) + bytes(62)
    add("unit_profile_answers", "secure_10", head(36, 240, "10.05.03\0\0\0\0\0\0P") + secure)
    # A type 0x16 frame read twice (the two queries), then its unit write: 86 units
    # answered 02 03 and the close 02 05.
    writes = b"".join(bytes([2, 2, 3]) for _ in range(86)) + bytes([2, 2, 5])
    add("unit_profile_answers", "unit_write_16",
        head(3, 180, "16.01.00\0\0\0\0\0\0K") + items + items + writes)


def add_made_seeds(src, add):
    """Seeds for the readers whose fixtures live in C++ tests: made here from the
    same layouts."""
    props = bytearray(46)
    props[0:20] = b"".join(le16(v) for v in (9, 9, 999, 562, 185, 104, 20, 20, 185, 104))
    props[20:33] = b"KSIMB00000001"
    props[34], props[35] = 2, 3
    props[40:44] = le16(2) + le16(2)
    add("device_properties", "model_a", bytes(props))

    tail = lambda form, hw, fw, build, f0, bulk: fdp_tail(
        [(1, form), (2, hw), (2, fw), (2, build), (1, f0), (1, 0), (1, bulk)])
    add("description", "bulk_model_a",
        bulk_description(185, 104, 9, 9, 22, 5) + tail(0, 0, 0x2220, 5, 1, 1))
    add("description", "bulk_type39",
        bulk_description(160, 90, 3, 2, 39, 7) + tail(0, 0, 0x3900, 7, 1, 1))
    add("description", "hid_model_b", hid_record() + tail(1, 0x0300, 0x2220, 7, 1, 0))
    add("description", "oldest", oldest_report(120, 70) + tail(2, 0, 0x0120, 0, 0, 0))
    # Forged descriptions: each count beyond what a frame can have, or zero where a
    # frame needs one.
    bulk_tail = tail(0, 0, 0x2220, 5, 1, 1)
    for name, block in (
            ("leds", bulk_description(0xFFFF, 0xFFFF, 254, 254, 31, 2118)),
            ("leds_one_past", bulk_description(4096, 90, 3, 2, 31, 2118)),
            ("axes", bulk_description(160, 90, 32, 31, 31, 2118)),
            ("no_x_axis", bulk_description(160, 90, 0, 2, 31, 2118)),
            ("samples", bulk_description(4095, 4095, 17, 16, 22, 5)),
            ("wide_samples", bulk_description(2000, 2000, 17, 16, 16, 0))):
        add("description", "forged_bulk_" + name, block + bulk_tail)
    hid_tail = tail(1, 0x0300, 0x2220, 7, 1, 0)
    for name, record in (("counts", hid_record(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)),
                         ("axes", hid_record(120, 70, 0xFFFF, 7)),
                         ("no_y_axis", hid_record(120, 70, 9, 0))):
        add("description", "forged_hid_" + name, record + hid_tail)
    add("description", "forged_oldest_leds",
        oldest_report(100, 5000) + tail(2, 0, 0x0120, 0, 0, 0))

    # A measurement frame of 185 x 104 LEDs on 9 + 9 axes, levels 200 over ambient 10.
    lx, ly, axes = 185, 104, 9
    frame = (le32(0x11223344) + le16(0) + bytes([10]) * (lx + ly) + bytes(6) +
             bytes([200]) * ((lx + ly) * axes) + bytes(2))
    add("bulk_packets", "measurement", bytes([0, lx, ly, 0x88, 2]) + le16(len(frame)) + frame)
    # A type 0x09 frame of 160 x 90 LEDs taking gain answers: one whose boards hold
    # more LEDs than the sides have, then one that fits; then axis counts announced
    # by a frame beyond 64 and within.
    def gain_answer(x_leds, y_leds):
        body = bytes([len(x_leds), len(y_leds)]) + bytes(2 * (len(x_leds) + len(y_leds)))
        return b"FNOC" + b"\xe9\xe9" + body + bytes(x_leds) + bytes(y_leds)
    packets = b""
    for packet in (gain_answer([200, 200], [100]), gain_answer([80, 80], [90]),
                   le32(0x46415354) + bytes([60, 10]) + bytes(8),
                   le32(0x46415354) + bytes([5, 4]) + bytes(8)):
        packets += le16(len(packet)) + packet
    add("bulk_packets", "gain_and_axis_counts", bytes([16, 160, 90, 0x33, 4]) + packets)
    body = bytes([1, 0]) + bytes([1, 0]) + le16(16000) + le16(9000) + bytes(10) + le16(7) + le16(200)
    add("device_points", "one_point",
        bytes([0, 3]) + bytes([0]) + le16(len(body)) + body +
        bytes([0]) + le16(4) + le16(8) + le16(200))

    block = le32(100) + bytes(range(16)) + b"\x02" + le32(79) + bytes(79)
    ufd = b"\x01" + block
    answers = b""
    for n in (4, 60, 40):
        chunk = bytes([2, 0, 1, n]) + bytes(n)
        answers += bytes([len(chunk)]) + chunk
    add("stored_data", "ufd_and_download", le16(len(ufd)) + ufd + answers + answers)
    reports = bytes([2, 8]) + bytes([2, 0, 1, 4]) + le32(100)
    reports += bytes([0, 4]) + bytes([6, 0x3F, 3, 0])
    add("hid_reports", "model_b", bytes([0, 2, 1]) + reports)
    # The raw-axis start on a small geometry, a description that raises the LED
    # counts, then raw-axis reports 06 01 at a high and a low position; and a forged
    # description between them.
    def raw_axis(p):
        r = bytearray(64)
        r[0:4] = bytes([6, 1]) + le16(p)
        for k in range(19):
            r[5 + 3 * k:8 + 3 * k] = bytes([k + 1, 0x80 + k, 0xEE])
        return bytes(r)
    small, large = hid_record(20, 10, 1, 1)[4:], hid_record(2000, 1000, 1, 1)[4:]
    forged = hid_record(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF)[4:]
    items = (bytes([4, len(small)]) + small + bytes([3, 0]) + bytes([4, len(large)]) + large +
             bytes([0, 64]) + raw_axis(2000) + bytes([0, 64]) + raw_axis(0) +
             bytes([4, len(forged)]) + forged + bytes([3, 0]) + bytes([0, 64]) + raw_axis(2990))
    add("hid_reports", "raw_axis_after_larger_description", bytes([0, 0, 1]) + items)

    record = (src / "device/test/data/panelmath_init_record.bin")
    if record.exists():
        rec = record.read_bytes()
        nx, ny, kx = struct.unpack_from("<iii", rec, 0x6C)
        length = max(0, (nx + ny) * (kx + 1) + 14)
        if 0 < length < 60000:
            level = le32(0x11223344) + bytes([100]) * (length - 4)
            add("panel_math", "level_frame", rec + b"\x00" + le16(len(level)) + level)
        large = le32(0x80808080) + bytes(4) + b"\x01\x00" + bytes([50]) * 200
        add("panel_math", "large_frame", rec + b"\x01" + le16(len(large)) + large)

    # Type 0x39 frames of 40 x 30 LEDs on 4 + 4 axes through the screen's panel path.
    level = le32(0x11223344) + bytes([120]) * ((40 + 30) * 5 + 14 - 4)
    large = le32(0x80808080) + bytes(4) + b"\x01\x00" + bytes([60]) * ((40 + 30) * 57)
    for flags in (0, 1):
        add("panel_path", "frames_%d" % flags,
            bytes([40, 30, 0x33, flags]) + le16(len(level)) + level + le16(len(large)) + large +
            le16(len(level)) + level)

    status = bytearray(512)
    status[0:4] = le32(7)
    add("prepare_reference", "capture",
        b"\x01\x00" + le16(10) + le16(10) + bytes(status) + bytes(range(256)) * 2)

    for name in ("GetVersion", "GetParam", "OpenUSB", "SetSingleScreenCfg",
                 "SetMultiDisplayScreenTrans", "SetCalibrationProfile", "OpenComposite",
                 "SetParam", "SetTrans", "SetDevHeight", "DisplayChanged"):
        add("helper_dispatch", name, name.encode() + b"\x00" + bytes(range(1, 40)))
    # The settings commands: short payloads, refused counts and a matrix with a NaN.
    nan = struct.pack("<d", float("nan"))
    entry = le32(0) + le32(1) + b"".join(le32(v) for v in (8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576)) \
        + b"\x01" + bytes(32)
    for name, payload in (
            ("SetParam_short", le32(116)),
            ("SetTrans_nan", le32(136) + le32(0) + struct.pack("<d", 1.0) + nan + bytes(112)),
            ("SetTrans_short", le32(136) + le32(0)),
            ("SetMultiDisplayScreenTrans_14", le32(14) + entry * 13),
            ("SetMultiDisplayScreenTrans_minus1", le32(0xFFFFFFFF) + entry),
            ("SetMultiDisplayScreenTrans_2", le32(2) + entry * 2),
            ("SetCalibrationProfile_big", le32(0x7FFFFFFF)),
            ("QueryStatusHint", b"calibrating\x00"),
            ("Rescale", "SN1\x00".encode("utf-16-le")),
            ("QueryDevScaled", "SN1".encode("utf-16-le")),
            ("UpdateScaledDev", "SN1\x00".encode("utf-16-le")),
            ("QueryDevHeight", "AB12\x00".encode("utf-16-le")),
            ("SetDevHeight", "AB12\x00".encode("utf-16-le") + le32(55)),
            ("ServiceToHandleDevice", b"\x02"),
            ("DisplayChanged_short", b"\x01")):
        command = name.split("_")[0]
        add("helper_dispatch", name, command.encode() + b"\x00" + payload)

    add("mail_settings", "full",
        b"# report mail\nserver = mail.example\nport = 465\nlogin = service\n"
        b"password = x\nmailbox = a@example\nca_file =\ntimeout_ms = 30000\n")
    add("firmware_compatibility", "extends",
        b"\x22\x20\x01<kavrel><compatibility><firmware_feature feature_highest=\"8\"/>"
        b"<firmware_version major=\"20\"/></compatibility></kavrel>")
    add("report_descriptor", "touch_and_vendor",
        bytes([0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x09, 0x22, 0xA1, 0x02, 0x09, 0x42,
               0x81, 0x02, 0xC0, 0xC0, 0x0B, 0x01, 0x00, 0x8C, 0x00, 0xA1, 0x01, 0x75,
               0x08, 0x95, 0x3F, 0x91, 0x02, 0xC0]))
    for name, path in (("hid", "hid#vid_7a3c&pid_0001&mi_00&col02#9-1#hidraw3"),
                       ("bulk", "usb#vid_7a3c&pid_0001&mi_01#9-1#bulk"),
                       ("ble", "hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&017a3c"
                               "_pid&0001#a1b2c3d4e5f6#hidraw5")):
        add("device_path", name, path.encode())
    for path in sorted((src / "helper/test").glob("*.xml")):
        add("helper_settings", path.stem, path.read_bytes())
        add("tuio_config", path.stem, path.read_bytes())
    add("tuio_config", "two_entries",
        b"<c><tuio><item type=\"udp\" host=\"127.0.0.1\" port=\"3333\"/>"
        b"<item type=\"tcp\" host=\"::1\" port=\"3000\"/></tuio></c>")
    add("helper_settings", "options",
        b"<c><record_option log='true'/><device_option fps='90'/><tuio/></c>")
    add("helper_settings", "digitizer",
        b"<c><gesture_tolerance/><server/><ui_config profile='1'><calibration param0='1'/></ui_config>"
        b"<device_option><only_x_side><AB12 height='5'/><device serial_number='1A' height='6'/></only_x_side>"
        b"</device_option><tuio><server type='udp' host='h' port='1'/></tuio>"
        b"<win_native_touch enable_touch='no' enable_passive_pen='1'/><disable_border_touch disable_border_touch='1'/>"
        b"<digitizer_options><global send_passive_pen='false'><dbclick_optimize enable='true' interval='3'/>"
        b"</global><app_options name='a'><writing_optimize enable='true'/></app_options></digitizer_options>"
        b"<multi_display_screen_manager><mds_configure name='m' total_row='1' total_col='1'>"
        b"<sub_display_screen row_in_matrix='0' col_in_matrix='0'><calibration/></sub_display_screen>"
        b"</mds_configure><multi_display_screen serial_number='S' configure_name='m'/>"
        b"</multi_display_screen_manager></c>")
    # A settings file nested far too deep (refused before TinyXML reads it), kept
    # under the seed size limit.
    deep = b"<c><tuio tuio_support='true'>" + b"<a>" * 21000 + b"</tuio></c>"
    add("helper_settings", "deep_nesting", deep)
    add("tuio_config", "deep_nesting", deep)


def main():
    src = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    jyx = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else None
    seeds = {}

    def add(target, name, data):
        if len(data) <= MAX_SEED:
            seeds.setdefault(target, {})[name] = data

    for path in sorted((src / "tuio/test/data").glob("*.hex")):
        for i, datagram in enumerate(hex_datagrams(path)):
            add("tuio_datagram", f"{path.stem}_{i}", datagram)
    for path in sorted((src / "tuio/test/data").glob("xml_*.xml")):
        add("tuio_xml", path.stem, path.read_bytes())
        add("tcp_text_framing", path.stem, b"\x07" + path.read_bytes() + b"\0")
    for path in sorted((src / "foundation/test/data").glob("status_*.bin")):
        add("notify_value", path.stem, path.read_bytes()[13:])
        add("notify_value", path.stem + "_whole", path.read_bytes())
    for path in sorted((src / "foundation/test/data/zip").glob("*.zip")):
        add("zip_reader", path.stem, path.read_bytes())
        add("report_archive", path.stem, path.read_bytes())
    for path in sorted((src / "airext/test/data").glob("*.log")):
        add("log_reader", path.stem, path.read_bytes())
    for path in sorted((src / "tracking/test/data/ftd").glob("*")):
        add("force_table_file", path.name, path.read_bytes())
    for path in sorted((src / "device/test/data").glob("force_table_*.bin")):
        add("force_table_block", path.stem, path.read_bytes())
    for name in ("parsercfg.xml", "parser-builtin.xml"):
        path = src / "config" / name
        if path.exists():
            add("parser_config", path.stem, path.read_bytes())
            add("scrambled_file", path.stem, path.read_bytes())
    if jyx is not None and jyx.exists():
        add("scrambled_file", "parsercfg_jyx", jyx.read_bytes())
    # The digitizer service's messages: length (two bytes), event byte, message.
    for name, message in (("claim", b"closedevice\x007\x00"), ("release", b"opendevice\x007\x00"),
                          ("calibration", b"calibration\x001.5, 2,,-3e2,nan\x00"),
                          ("prefix", b"closedeviceX7")):
        add("service_pipe_message", name, le16(len(message)) + b"\x00" + message)
    # The relay's log-off note, from the console user (event byte 1) and from another user (2).
    for name, event in (("logoff_user", b"\x01"), ("logoff_other", b"\x02")):
        add("service_pipe_message", name, le16(13) + event + b"notifylogoff\x00")
    for path in sorted((src / "device/test/data").glob("*.xml")):
        add("device_config", path.stem, path.read_bytes())
    for path in sorted((src / "gestures/test/data").glob("tolerance*.xml")):
        add("gesture_tolerance", path.stem, path.read_bytes())
    for path in sorted((src / "gestures/test/data").glob("operations*.xml")):
        add("gesture_operations", path.stem, path.read_bytes())
    for path in sorted((src / "gestures/test/data").glob("translators*.xml")):
        add("translator_config", path.stem, path.read_bytes())
    # SDK port messages: the engine's own (they parse as invokes) and requests.
    for path in sorted((src / "gestures/test/data/sdk").glob("*.xml")):
        add("sdk_message", path.stem, path.read_bytes())
    add("sdk_message", "requests", b"\0".join([
        b"1,app.exe,5,,,",
        b"<invoke name='send_request' returntype=\"xml\"><arguments><object><property id=\"type\">"
        b"<number>7</number></property><property id=\"version\"><number>768</number></property>"
        b"<property id=\"app_name\"><string>a.exe</string></property></object></arguments></invoke>",
        b"<invoke name='send_threshold'><arguments><object><property id=\"move_threshold\">"
        b"<number>10</number></property></object></arguments></invoke>",
        b"<invoke name='set_rawdata_resolution'><arguments><object><property id=\"x\"><number>1920"
        b"</number></property><property id=\"y\"><number>1080</number></property></object>"
        b"</arguments></invoke>",
        b"<invoke name='ui_command'><arguments><number>6</number><array><property id=\"0\">"
        b"<string>s</string></property></array></arguments></invoke>",
        b"<invoke name='get_resolution'><arguments/></invoke>",
    ]))
    # SDK user-interface commands: the code, then the argument list.
    def ui(code, values=b""):
        return (b"<invoke name=\"ui_command\" returntype=\"xml\"><arguments><number>%d</number>"
                b"<array>%s</array></arguments></invoke>" % (code, values))
    def prop(i, value):
        return b"<property id=\"%d\">%s</property>" % (i, value)
    def nums(values):
        return b"".join(prop(i, b"<number>%d</number>" % v) for i, v in enumerate(values))
    sn = b"<string>SN1</string>"
    add("ui_command", "get_options", ui(6))
    add("ui_command", "set_options", ui(7, prop(0, b"<number>1</number>") + prop(1, b"<string>127.0.0.1</string>")
                                       + b"".join(prop(i, b"<number>3333</number>") for i in range(2, 20))))
    add("ui_command", "begin", ui(1, prop(0, sn)))
    add("ui_command", "finish", ui(2, prop(0, b"<number>0</number>") + prop(1, sn) + prop(2, b"<number>0</number>")
                                  + prop(3, b"<array>" + nums([0, 0, 8192, 8192, 24576, 8192, 8192, 24576,
                                                               24576, 24576]) + b"</array>")))
    add("ui_command", "reset", ui(5))
    add("ui_command", "rescale", ui(4, prop(0, sn)))
    add("ui_command", "layout", ui(13, nums([0, 0, 1, 1, 2]) + prop(5, b"<array>" + prop(0, sn) + b"</array>")
                                   + prop(6, b"<array>" + prop(0, b"<array>" + nums([0, 0, 100, 100])
                                                                   + b"</array>") + b"</array>")))
    add("ui_command", "dissolve", ui(14, prop(0, sn)))
    add("ui_command", "record", ui(16, prop(0, sn)))
    for path in sorted((src / "gestures/test/data").glob("option_block*.bin")):
        add("option_block", path.stem, path.read_bytes())
    # The gesture recogniser's point stream: 12-byte records (time step, id, action,
    # x / 2, y / 2, width, height, width factor).
    def point(dt, pid, action, x, y, w=100, h=100):
        return bytes([dt, pid, action]) + le16(x // 2) + le16(y // 2) + le16(w) + le16(h) + bytes([1])
    add("gesture_points", "tap", point(0, 1, 0, 16384, 16384) + point(100, 1, 2, 16384, 16384))
    add("gesture_points", "drag", point(0, 1, 0, 8000, 16384)
        + b"".join(point(16, 1, 1, 8000 + 1000 * i, 16384) for i in range(1, 13))
        + point(16, 1, 2, 20000, 16384))
    add("gesture_points", "pinch", point(0, 1, 0, 8000, 16384) + point(100, 2, 0, 24000, 16384)
        + b"".join(point(10, 1, 1, 8000 + 100 * i, 16384) + point(0, 2, 1, 24000 - 100 * i, 16384)
                   for i in range(1, 31))
        + point(10, 2, 2, 21000, 16384) + point(20, 1, 2, 11000, 16384))
    def hand_step(i):
        return b"".join(point(10 if f == 1 else 0, f, 1, (11384 + 250 * i) if f % 2 else (21384 - 250 * i),
                              (11384 + 250 * i) if f < 3 else (21384 - 250 * i)) for f in range(1, 5)) \
            + point(0, i, 5, 0, 0)
    add("gesture_points", "four_fingers", point(0, 1, 0, 11384, 11384) + point(10, 2, 0, 21384, 11384)
        + point(10, 3, 0, 11384, 21384) + point(10, 4, 0, 21384, 21384) + point(255, 0, 3, 0, 0)
        + b"".join(hand_step(i) for i in range(1, 5))
        + b"".join(point(10, f, 2, 16384, 16384) for f in range(1, 5)))

    # The multi-display screen: a section, NUL, options (relay bit, digitizer count),
    # then points (kind, x, y as little-endian uint32).
    def mds_point(kind, x, y):
        return bytes([kind]) + le32(x) + le32(y)
    mds_points = b"".join(mds_point(k, x, 12000) for k, x in ((4, 0), (0, 100), (1, 16383), (1, 16384),
                                                              (1, 32767), (2, 40000), (5, 0)))
    for mode in ("respective", "blent"):
        section = (f"<multi_display_screen_manager><mds_configure name='w' total_row='2' total_col='3' "
                   f"display_monitor_mode='{mode}'><sub_display_screen row_in_matrix='0' col_in_matrix='1'>"
                   f"<calibration point_0_x='11000' point_0_y='4000' point_1_x='16000' point_1_y='4100' "
                   f"point_2_x='11100' point_2_y='12300' point_3_x='16300' point_3_y='12200'/>"
                   f"</sub_display_screen></mds_configure>"
                   f"<multi_display_screen serial_number='SN1' configure_name='w'/>"
                   f"</multi_display_screen_manager>").encode()
        add("multi_display_screen", mode, section + b"\0" + bytes([12]) + mds_points)

    # The tray program's pipe message fixtures (each .hex file is one message).
    for path in sorted((src / "host/test/data/frames").glob("*.hex")):
        for i, message in enumerate(hex_datagrams(path)):
            add("tray_pipe_messages", f"{path.stem}_{i}", message)
    # The kernel's report requests to a virtual digitizer: 4380-byte uhid events
    # (type, request id, report number, report type; SET_REPORT with its data).
    def uhid_event(kind, request, number, report_type, payload=b""):
        body = le32(kind) + le32(request) + bytes([number, report_type]) + le16(len(payload)) + payload
        return body + bytes(4380 - len(body))
    add("uhid_events", "get_contact_count_maximum", uhid_event(9, 1, 0x12, 0))
    add("uhid_events", "get_input_report", uhid_event(9, 2, 0x11, 2))
    add("uhid_events", "set_feature", uhid_event(13, 3, 0x12, 0, b"\x12\x05"))
    add("uhid_events", "start_then_open", uhid_event(2, 0, 0, 0) + uhid_event(4, 0, 0, 0))

    add_made_seeds(src, add)
    add_unit_profile_seeds(src, add)
    # Inputs that found faults (kept by the modules' regression tests) join the seeds.
    for path in sorted(src.glob("*/test/data/fuzz/*/*")) + sorted(src.glob("*/*/test/data/fuzz/*/*")):
        if path.is_file():
            add(path.parent.name, "finding_" + path.name, path.read_bytes())

    for target, files in seeds.items():
        folder = out / target
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
