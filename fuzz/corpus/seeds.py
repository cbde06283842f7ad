#!/usr/bin/env python3
"""Writes the seed inputs of the CLAP, VST3 and LV2 fuzz targets: the call
sequences of the host tests (tests/host) and of the hosts they imitate,
encoded as each target decodes its input (see the comments at the top of
fuzz/*_calls_fuzz.cpp and the decoders there).

    fuzz/corpus/seeds.py        rewrites fuzz/corpus/{clap,vst3,lv2}/
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

STRICT, LAX = 0, 1
CSR = 0x00          # the host default
CSR_TRAPS = 0x70    # invalid, divide-by-zero, overflow and the rest unmasked
CSR_ODD = 0xCF      # round toward zero, FTZ, DAZ, sticky flags, traps unmasked

# Indices of the targets' tables (fuzz_host.h).
RATE = {44100: 0, 48000: 1, 96000: 2, 22050: 3, 0: 4, -1: 5, 'nan': 6, 'snan': 7, 1: 8, 1e9: 10, 1e7: 11, 8000: 13}
D = {0.0: 0, 1.0: 2, 0.5: 4, 2.0: 5, 3.0: 6, 4.0: 7, 5.0: 8, 6.0: 9, 20.0: 10, 20000.0: 11, 100.0: 12,
     'snan': 17, 'nan': 19, 'inf': 20, 0.25: 24, 0.75: 25, 2.5: 28}
F = {0.0: 0, 1.0: 2, 0.5: 4, 2.0: 5, 3.0: 6, 4.0: 7, 6.0: 9, 20.0: 10, 20000.0: 11, 100.0: 12,
     'snan': 15, 'nan': 17, 'inf': 18, 0.25: 22, 0.75: 23, 2.5: 24}
SINE = 2


def u8(*v):
    return bytes(v)


def u16(v):
    return struct.pack('<H', v)


def raw_double(v):
    return u8(0xFF) + struct.pack('<d', v)


def raw_float(v):
    return u8(0xFF) + struct.pack('<f', v)


# --- CLAP ------------------------------------------------------------------
CLAP_MAX = {1024: 0, 0: 1, 1: 2, 4096: 3, 65536: 4, 256: 7, 32: 9}


class Clap:
    def __init__(self, mode=STRICT):
        self.b = u8(mode)
        self.lax = mode == LAX

    def call(self, kind, csr=CSR):
        self.b += u8(kind, csr)
        return self

    def activate(self, rate=48000, maximum=1024, csr=CSR):
        self.call(0, csr)
        self.b += u8(RATE[rate], CLAP_MAX[maximum], 0)
        return self

    def events(self, values):
        """values: (param index, value key) pairs, all PARAM_VALUE at time 0."""
        self.b += u8(len(values)) + b''.join(u16(0) for _ in values)
        for index, value in values:
            self.b += u8(0, index) + (u8(D[value]) if value in D else raw_double(value))
        if self.lax:
            self.b += u8(0)

    def process(self, frames_raw, values=(), layout=0, csr=CSR):
        self.call(5, csr)
        self.b += u16(frames_raw)
        self.events(values)
        self.b += u8(SINE, layout, 0)
        return self

    def flush(self, values, csr=CSR):
        self.call(8, csr)
        self.b += u16(0)
        self.events(values)
        return self

    def simple(self, kind, csr=CSR):
        return self.call(kind, csr)

    def save(self, stream=0, chunk=0, fail=0):
        self.call(11)
        self.b += u8(stream, chunk, fail)
        return self

    def load(self, variant, extra=b'', stream=0, chunk=0, fail=0):
        self.call(12)
        self.b += u8(variant) + extra + u8(stream, chunk) + (u8(fail) if variant != 8 else b'')
        return self

    def text(self, index, value, size_index, garbage=b''):
        self.call(10)
        self.b += u8(index, D[value], size_index, len(garbage)) + garbage
        return self


def clap_seeds():
    s = {}
    # Qtractor's session load: activate, state load after it, flush of no
    # events, start, blocks of 256, a save, deactivate without stop, destroy.
    q = Clap().activate(48000, 1024).load(0).flush([]).simple(2)
    for _ in range(4):
        q.process(255)
    q.simple(9).save().simple(1).simple(14).b += u8(0)
    s['qtractor_session'] = q
    # Settings through events, checked by reading them back.
    e = Clap().activate(44100, 1024).simple(2)
    e.process(511, [(0, 1.0), (1, 4.0), (2, 2.0), (3, 2.5), (4, 50.0), (5, 50.0), (6, 100.0)])
    e.process(511, [(1, 3.0), (1, 5.0), (8, 1.0)]).simple(9).process(511).process(511, [(8, 0.0)]).simple(9)
    s['events_and_values'] = e
    # Long blocks run in chunks, in place.
    s['chunks_in_place'] = Clap(LAX).activate(48000, 256).simple(2).process(1001, layout=1).process(7, layout=3)
    # Flush while not processing, then while active.
    s['flush'] = Clap().flush([(5, 75.0)]).activate(48000, 1024).flush([(0, 2.0), (8, 1.0)]).simple(9).simple(2) \
        .process(63).simple(3).flush([(8, 0.0)]).simple(9)
    # Bypass toggled across blocks.
    b = Clap().activate(48000, 1024).simple(2)
    for v in (1.0, 0.0, 1.0, 0.0):
        b.process(479, [(8, v)])
    s['bypass_toggles'] = b
    # State: round trips, hostile streams, a load before the first block.
    st = Clap().activate(48000, 1024).simple(2).process(255, [(3, 20000.0)])
    st.save().save(1, 3).save(2, 0, 10).save(3).load(0).load(0, b'', 1, 2).load(1, u8(40)).load(2, u8(3, 1, 2, 3))
    st.load(3, u8(1, 0)).load(4, u8(1, 0, 0, 0)).load(6).load(8).load(0, b'', 2, 4, 30).load(0, b'', 3)
    st.simple(14).b += u8(1)
    s['state_streams'] = st
    s['state_before_first_block'] = Clap().flush([(6, 40.0)]).load(0).activate(96000, 4096).simple(2).process(4000)
    # Reactivation without stop_processing (Qtractor), then at another rate.
    s['reactivation'] = Clap().activate(48000, 1024).simple(2).process(255).simple(1).activate(44100, 256) \
        .simple(2).process(255)
    # Reset, each time with and without the main-thread call between.
    r = Clap().activate(48000, 1024).simple(2).process(511).simple(4).process(511).simple(4).process(511)
    r.simple(13).simple(4).process(511)
    s['resets'] = r
    # Texts both ways, exact-size buffers and garbage.
    t = Clap(LAX)
    for i in range(9):
        t.text(i, 0.5, 10)
    t.text(3, 20000.0, 1).text(1, 3.0, 3).text(10, 1.0, 9, b'junk').text(0, 2.0, 10, b'2').text(3, 1.0, 10, b'2.3 kHz')
    s['texts'] = t
    # A hostile host: odd rates and maxima, traps unmasked, NaN and inf values.
    h = Clap(LAX).activate(0).activate(-1).activate('nan').activate(1e9).activate(1, 1).activate(48000, 0)
    h.activate(48000, 65536).process(9, [(3, 'snan'), (4, 'inf'), (12, 1.0)], csr=CSR_TRAPS)
    h.flush([(0, 'nan')], csr=CSR_TRAPS).simple(4, CSR_ODD).process(100, csr=CSR_ODD).simple(14).b += u8(0)
    s['hostile'] = h
    # Entry, factory, extensions and ports with odd ids.
    o = Clap(LAX)
    for what in range(7):
        o.call(15)
        o.b += u8(3) + b'xyz' + u8(what, 1, 5)
    s['odd_queries'] = o
    return s


# --- VST3 ----------------------------------------------------------------
# getBusInfo(audio, in, 0), activateBus on, stereo to stereo, 32-bit, simple.
BUSES_STEREO = u8(0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0)
V_MAX = {1024: 0, 0: 1, 1: 2, -1: 3, 4096: 4, 65536: 5, 256: 8, 32: 9}


class Vst3:
    def __init__(self, mode=STRICT):
        self.b = u8(mode)
        self.lax = mode == LAX

    def call(self, kind, csr=CSR):
        self.b += u8(kind, csr)
        return self

    def setup(self, rate=48000, maximum=1024, csr=CSR, size=0):
        self.call(0, csr)
        self.b += u8(0) + (u8(size) if self.lax else b'') + u8(V_MAX[maximum], RATE[rate])
        return self

    def changes(self, values, offsets=(0,)):
        self.b += u8(len(values))
        for index, value in values:
            self.b += u8(index, len(offsets))
            self.b += b''.join(struct.pack('<h' if self.lax else '<H', o) for o in offsets)
            self.b += b''.join(u8(D[value]) if value in D else raw_double(value) for _ in offsets)
            if self.lax:
                self.b += u8(0)
        if self.lax:
            self.b += u8(0)

    def process(self, frames_raw, values=(), layout=0, odd=0, csr=CSR, offsets=(0,)):
        self.call(4, csr)
        self.b += u16(frames_raw)
        self.changes(values, offsets)
        self.b += u8(SINE, layout, 0) + (u8(odd) if self.lax else b'')
        return self

    def simple(self, kind, csr=CSR):
        return self.call(kind, csr)

    def processing(self, on):
        self.call(3)
        self.b += u8(on)
        return self

    def get_state(self, controller=0, stream=0, chunk=0, fail=0):
        self.call(8)
        self.b += u8(controller, stream, chunk, fail)
        return self

    def set_state(self, variant, extra=b'', stream=0, chunk=0, fail=0, controller=False):
        self.call(10 if controller else 9)
        self.b += u8(variant) + extra + u8(stream, chunk) + (u8(fail) if variant != 8 else b'')
        if self.lax and variant == 8:
            self.b += u8(1)
        return self

    def normalized(self, index, value):
        self.call(13)
        self.b += u8(index, D[value])
        return self

    def convert(self, index, value, csr=CSR):
        self.call(12, csr)
        self.b += u8(index) + (u8(D[value]) if value in D else raw_double(value))
        return self


def vst3_seeds():
    s = {}
    # Ardour's session: initialize twice, setup, buses, activate, process
    # with every value at offset 0 and at numSamples, a save, teardown.
    a = Vst3()
    a.call(16).b += u8(1)
    a.setup(48000, 1024).call(14).b += BUSES_STEREO
    a.simple(1).processing(1)
    a.process(1023, [(i, 0.5) for i in range(9)], offsets=(0, 1024))
    a.process(1023).process(1023, [(3, 0.75)], offsets=(0, 352, 704))
    for i in range(9):
        a.normalized(i, 0.25)
    a.get_state().get_state(1).processing(0).simple(2)
    s['ardour_session'] = a
    # Ardour's scanner: setProcessing(0), setActive(0) without activation.
    sc = Vst3(LAX)
    sc.call(14).b += BUSES_STEREO
    sc.processing(0).simple(2).call(16).b += u8(2)
    s['ardour_scanner'] = sc
    # Conversions, as Ardour reads ranges and sets plain values.
    c = Vst3()
    for i in range(9):
        c.convert(i, 0.0).convert(i, 1.0).convert(i, 0.5)
    c.convert(3, 'snan', CSR_TRAPS).convert(1, 'nan', CSR_TRAPS).convert(4, 2.5, CSR_ODD)
    s['conversions'] = c
    # Chunking, in place and odd buffers.
    s['chunks_in_place'] = Vst3(LAX).setup(44100, 256).simple(1).processing(1).process(1002, layout=1) \
        .process(5, layout=3).process(100, layout=4).process(100, odd=2).process(100, odd=8).simple(7)
    # The settled start wherever the values arrive: before activation, in
    # the first block, through the state.
    s['settled_start'] = Vst3().set_state(0).setup(96000, 4096).simple(1).processing(1) \
        .process(4000, [(0, 1.0), (6, 0.75)]).process(4000)
    # Bypass toggled across blocks.
    b = Vst3().setup().simple(1).processing(1)
    for v in (1.0, 0.0, 1.0):
        b.process(479, [(8, v)])
    s['bypass_toggles'] = b
    # State: round trips and hostile streams for both sides.
    st = Vst3().setup().simple(1).processing(1).process(255, [(3, 0.25)])
    st.get_state().get_state(0, 1, 3).get_state(0, 2, 0, 10).get_state(0, 4).set_state(0).set_state(0, b'', 1, 2)
    st.set_state(1, u8(40)).set_state(2, u8(3, 1, 2, 3)).set_state(3, u8(1, 0)).set_state(4, u8(1, 0, 0, 0))
    st.set_state(6).set_state(0, b'', 2, 4, 30).set_state(0, b'', 3).set_state(5, u8(0xFF, 20))
    st.set_state(0, controller=True).set_state(1, u8(10), controller=True).get_state(1).call(17)
    s['state_streams'] = st
    # Texts both ways.
    t = Vst3()
    for i in range(9):
        t.call(11).b += u8(i, D[0.5], 0)
    t.call(11).b += u8(1, D[1.0], 2) + u8(ord('4'), 0, ord('0'), 0)
    s['texts'] = t
    # Odd ids for every object and the factory.
    o = Vst3(LAX)
    for obj in range(4):
        o.call(15).b += bytes(range(16)) + u8(obj, 1, 1, 1, 2)
    o.call(16).b += u8(3, 1, 0)
    o.call(16).b += u8(0)
    s['odd_ids'] = o
    # A hostile host: odd setups, traps unmasked, NaN changes, flush.
    h = Vst3(LAX).setup(0).setup(-1).setup('nan').setup(1e9).setup(48000, 0).setup(48000, 1024, size=1)
    h.setup(1, 1).simple(1).processing(1).process(9, [(3, 'snan'), (4, 'inf'), (12, 1.0)], csr=CSR_TRAPS)
    h.simple(7, CSR_TRAPS).process(100, csr=CSR_ODD).simple(1).simple(2).process(10)
    s['hostile'] = h
    return s


# --- LV2 -------------------------------------------------------------------
LENGTH = {1024: 0, 1: 1, 0: 2, -1: 3, 4096: 4, 65536: 5, 65537: 6, 256: 8}


class Lv2:
    def __init__(self, mode=STRICT, features=0x0C, length=1024, shape=0, rate=48000):
        self.b = u8(mode)
        self.instantiate_args(features, length, shape, rate)

    def instantiate_args(self, features, length, shape, rate):
        self.b += u8(features, LENGTH[length]) + (u8(shape) if features & 8 else b'') + u8(RATE[rate])

    def call(self, kind, csr=CSR):
        self.b += u8(kind, csr)
        return self

    def run(self, frames_raw, layout=0, csr=CSR):
        self.call(2, csr)
        self.b += u16(frames_raw) + u8(SINE, layout, 0)
        return self

    def control(self, port, value, what=0, csr=CSR):
        self.call(5, csr)
        self.b += u8(what, port) + (u8(F[value]) if value in F else raw_float(value))
        return self

    def simple(self, kind, csr=CSR):
        return self.call(kind, csr)

    def reinstantiate(self, features=0x0C, length=1024, shape=0, rate=48000):
        self.call(8)
        self.instantiate_args(features, length, shape, rate)
        return self


def lv2_seeds():
    s = {}
    # jalv and lv2apply: map and options, controls, activate, runs.
    j = Lv2().control(4, 1.0).control(5, 4.0).control(7, 2.5).control(9, 50.0).simple(0)
    for frames in (1026, 1026, 514, 2):   # raw % 4 == 2: frames = raw
        j.run(frames)
    j.simple(1)
    s['session'] = j
    # Block lengths through the options, each shape of the option.
    for shape in range(6):
        s['options_shape%d' % shape] = Lv2(STRICT, 0x0C | 0x10, 256, shape).simple(0).run(1002).run(6)
    s['no_features'] = Lv2(LAX, 0x40).simple(0).run(1002)
    s['map_without_function'] = Lv2(STRICT, 0x0D).simple(0).run(1002)
    s['map_maps_nothing'] = Lv2(STRICT, 0x0E).simple(0).run(1002)
    s['feature_null_uri'] = Lv2(LAX, 0x2C).simple(0).run(1002)
    # Control values made valid; only changed values handed over.
    c = Lv2(LAX).simple(0)
    for port, value in ((5, 3.0), (5, 'nan'), (7, 'inf'), (4, 2.5), (11, 0.5), (12, 0.0), (12, 'snan')):
        c.control(port, value, csr=CSR_TRAPS).run(130, csr=CSR_TRAPS)
    s['control_values'] = c
    # Reactivated sounds like a new instance.
    s['reactivation'] = Lv2().simple(0).run(1026).simple(1).simple(0).run(1026)
    # Unusable rates, then a usable one.
    # A refused instantiation: the next call's bytes instantiate again.
    r = Lv2(STRICT, 0x0C, 1024, 0, 0)
    for rate in (-1, 'nan', 1):
        r.call(0).instantiate_args(0x0C, 1024, 0, rate)
    s['rates'] = r.simple(0).run(102)
    # Bypass port toggled across runs.
    b = Lv2().simple(0)
    for v in (0.0, 1.0, 0.0):
        b.control(12, v).run(482)
    s['bypass_toggles'] = b
    # Ports left unconnected, connected to null, beyond the last; in place.
    u = Lv2(LAX).control(5, 4.0, what=6).control(7, 0.5, what=2).simple(0).run(1001, layout=4).run(1001, layout=1)
    u.call(5).b += u8(1, 14) + u8(0)
    u.simple(9).b += u8(1, 0)
    u.run(1001, layout=8).call(7).b += u8(4) + b'junk' + u8(0)
    s['ports_hostile'] = u
    s['cleanup_while_active'] = Lv2(LAX).simple(0).run(102).reinstantiate().run(102).simple(0).simple(0).run(102)
    return s


def write(face, seeds):
    folder = os.path.join(HERE, face)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for name, seq in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(seq.b)


if __name__ == '__main__':
    write('clap', clap_seeds())
    write('vst3', vst3_seeds())
    write('lv2', lv2_seeds())
