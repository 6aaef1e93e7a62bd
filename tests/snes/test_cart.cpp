// Cartridge loading: header choice, boards, copier headers, padding, save-RAM sizes, the
// sound-driver patch, and a walk of representative addresses of every board through the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/base/mod_calls.h"
#include "support/rom_image.h"
#include "support/snes_machine.h"

namespace {

// Builds a machine from the image while stdout is captured, so a test can check the loader's
// messages as well as its result. The machine stays reachable through g_snes after the call, even
// when the load was refused, and the fixture's TearDown has to release it. `ok` is written without
// a null check.
std::string load_output(const std::vector<u8> &image, bool *ok) {
  // GoogleTest allows one stdout capture at a time, so the capture opened here has to be closed by
  // GetCapturedStdout before another load_output call.
  testing::internal::CaptureStdout();
  *ok = test_snes_build(image) != nullptr;
  return testing::internal::GetCapturedStdout();
}

// One header and what the loader should make of it. rom_size is the size after padding; the size
// before padding is taken from spec.size, so a row does not repeat it.
struct LoadCase {
  const char *name;
  RomSpec spec;
  u8 type;
  u32 rom_size;
  i32 sram_size;
};

RomSpec lorom(u32 size = 0x80000) {
  RomSpec s;
  s.size = size;
  return s;
}
// Moves the header to $FFC0 along with the map mode. Changing the map mode alone, as with() does,
// leaves the header where the base spec put it.
RomSpec hirom(u32 size = 0x100000) {
  RomSpec s;
  s.size = size;
  s.header_at = 0xFFC0;
  s.map_mode = 0x21;
  return s;
}
// Works on a copy, so one base spec can serve many rows. An omitted maker or subtype is reset to
// 0, while an omitted title keeps the one the base had. Size, header position and expansion RAM
// code pass through unchanged.
RomSpec with(RomSpec s, u8 map_mode, u8 chipset, u8 ram_code, u8 maker = 0, u8 subtype = 0, const char *title = nullptr) {
  s.map_mode = map_mode;
  s.chipset = chipset;
  s.ram_code = ram_code;
  s.maker = maker;
  s.subtype = subtype;
  if (title) s.title = title;
  return s;
}

class CartLoad : public testing::TestWithParam<LoadCase> {
 protected:
  void TearDown() override { test_machine_teardown(); }
};

// Loads each row and compares the cartridge fields. For lorom_1_5_mib, rom_loaded_size stays at
// 0x180000 while rom_size becomes 0x200000.
TEST_P(CartLoad, DetectsBoardPaddingAndSaveRam) {
  const LoadCase &c = GetParam();
  bool ok;
  load_output(make_rom_image(c.spec), &ok);
  ASSERT_TRUE(ok);
  const Cart *cart = g_snes->cart;
  EXPECT_EQ(cart->type, c.type);
  EXPECT_EQ(cart->rom_size, c.rom_size);
  EXPECT_EQ(cart->rom_loaded_size, c.spec.size);
  EXPECT_EQ(cart->sram_size, c.sram_size);
  // The running code's bus has its own save-RAM length, which must agree with the cartridge's or
  // the two buses would mirror at different sizes.
  EXPECT_EQ(g_sram_len, c.sram_size);
}

// A 6 MiB image whose header declares 8 MiB (1 KiB << 13). The loader is expected to treat it as
// plain HiROM and pad it to 0x800000.
RomSpec exhirom_sized() {
  RomSpec s = hirom(0x600000);
  s.map_mode = 0x35;
  s.rom_code = 0x0D;
  return s;
}

// Save-RAM sizes follow 1024 << ram_code where the board has the RAM: code 3 gives 8192, code 5
// gives 32768. Code 20 would be 1 GiB and code 21 would not fit an i32, so both must yield 0, as
// must a chipset byte without RAM. SuperFX with code 0 gets 65536. The name function feeds the
// test names, so row names must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, CartLoad,
    testing::Values(
        LoadCase{"lorom", lorom(), kCartLoRom, 0x80000, 0},
        LoadCase{"lorom_sram", with(lorom(), 0x20, 0x02, 3), kCartLoRom, 0x80000, 8192},
        LoadCase{"lorom_sram_without_ram_chip", with(lorom(), 0x20, 0x00, 3), kCartLoRom, 0x80000, 0},
        LoadCase{"lorom_impossible_sram", with(lorom(), 0x20, 0x02, 21), kCartLoRom, 0x80000, 0},
        LoadCase{"lorom_gigabyte_sram", with(lorom(), 0x20, 0x02, 20), kCartLoRom, 0x80000, 0},
        LoadCase{"hirom", hirom(), kCartHiRom, 0x100000, 0},
        LoadCase{"hirom_sram", with(hirom(), 0x31, 0x02, 3), kCartHiRom, 0x100000, 8192},
        LoadCase{"exhirom_sized_image", exhirom_sized(), kCartHiRom, 0x800000, 0},
        LoadCase{"lorom_1_5_mib", lorom(0x180000), kCartLoRom, 0x200000, 0},
        LoadCase{"lorom_320_kib", lorom(0x50000), kCartLoRom, 0x80000, 0},
        LoadCase{"smallest", lorom(0x8000), kCartLoRom, 0x8000, 0},
        LoadCase{"superfx", with(lorom(), 0x20, 0x15, 5), kCartSuperFx, 0x80000, 32768},
        LoadCase{"superfx_no_ram_size", with(lorom(), 0x20, 0x13, 0), kCartSuperFx, 0x80000, 65536},
        LoadCase{"cx4", with(lorom(), 0x20, 0xF3, 0, 0x33, 0x10), kCartCx4, 0x80000, 0},
        LoadCase{"dsp1", with(lorom(), 0x20, 0x03, 1), kCartDsp1, 0x80000, 2048},
        LoadCase{"dsp1_hirom", with(hirom(), 0x31, 0x05, 1, 0, 0, "SUPER MARIO KART"), kCartDsp1HiRom, 0x100000, 2048},
        LoadCase{"sa1", with(lorom(), 0x23, 0x35, 3), kCartSa1, 0x80000, 8192},
        LoadCase{"sdd1", with(lorom(), 0x32, 0x43, 0, 0x33), kCartSdd1, 0x80000, 0},
        LoadCase{"sdd1_by_title", with(lorom(), 0x32, 0x02, 3, 0, 0, "STAR OCEAN"), kCartSdd1, 0x80000, 8192},
        LoadCase{"custom_coprocessor", with(lorom(), 0x20, 0xF5, 0, 0x33, 0x02), kCartLoRom, 0x80000, 1024}),
    [](const testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.name); });

class CartFixture : public testing::Test {
 protected:
  // Clears the mod hooks too. A synthetic_sram_size left installed would give save RAM to plain
  // boards in later tests that expect none.
  void TearDown() override {
    test_machine_teardown();
    g_mod_emulation_calls = ModEmulationCalls{};
  }
};

// The ordinary RAM code is 0 here, so the 32768 bytes can come only from expansion code 5 (1024 <<
// 5). The superfx_no_ram_size row shows the 65536 used when no size is given.
TEST_F(CartFixture, SuperFxExtendedHeaderNamesItsExpansionRam) {
  RomSpec s = with(lorom(), 0x20, 0x15, 0, 0x33);
  s.exp_ram_code = 5;
  TestSnes m(make_rom_image(s));
  ASSERT_TRUE(m.snes);
  EXPECT_EQ(m.snes->cart->sram_size, 32768);
}

// This program links only the hardware floor and names no chip: each must still fill its links.
TEST_F(CartFixture, EveryCoprocessorStaysInAProgramThatLinksTheHardware) {
  for (int type : {kCartSuperFx, kCartCx4, kCartDsp1, kCartSa1, kCartSdd1}) {
    SCOPED_TRACE(type);
    EXPECT_NE(g_coproc_links[type].create, nullptr);
  }
  // A filled link entry alone does not show that loading uses it, so a SuperFX board is also built
  // and must end up with its chip attached.
  TestSnes m(make_rom_image(with(lorom(), 0x20, 0x15, 5)));
  ASSERT_TRUE(m.snes);
  EXPECT_NE(m.snes->cart->gsu, nullptr);
}

TEST_F(CartFixture, ModRuntimeSizesSaveRamTheHeaderLeavesOut) {
  g_mod_emulation_calls.synthetic_sram_size = [] { return 4096; };
  TestSnes plain(make_rom_image(lorom()));
  EXPECT_EQ(plain.snes->cart->sram_size, 4096);
  // RAM code 7 would mean 131072 bytes by the usual formula; the expected 4096 shows that the
  // header's value is passed over on this board.
  TestSnes cx4(make_rom_image(with(lorom(), 0x20, 0xF3, 7, 0x33, 0x10)));
  EXPECT_EQ(cx4.snes->cart->sram_size, 4096);  // CX4 boards always ask the mod runtime
}

TEST_F(CartFixture, CopierHeaderIsFoundAndDropped) {
  for (RomSpec s : {lorom(), hirom()}) {
    s.copier = true;
    const std::vector<u8> img = make_rom_image(s);
    TestSnes m(img);
    ASSERT_TRUE(m.snes);
    // In the file the LoROM header sits at 0x81C0, which is 0x7FC0 plus the 512 copier bytes. The
    // board is recognised only if the loader allows for that shift.
    EXPECT_EQ(m.snes->cart->type, s.header_at == 0x7FC0 ? kCartLoRom : kCartHiRom);
    EXPECT_EQ(m.snes->cart->rom_loaded_size, s.size);
    EXPECT_EQ(0, memcmp(m.snes->cart->rom, img.data() + 512, 0x1000));
  }
}

// For 1.5 MiB, the part above the 1 MiB power of two is 512 KiB long, at 0x100000. It is repeated
// once at 0x180000 to fill 2 MiB. The second comparison checks that padding left the original
// bytes alone.
TEST_F(CartFixture, PaddingRepeatsTheImageTail) {
  const std::vector<u8> img = make_rom_image(lorom(0x180000));
  TestSnes m(img);
  ASSERT_TRUE(m.snes);
  EXPECT_EQ(0, memcmp(m.snes->cart->rom + 0x180000, img.data() + 0x100000, 0x80000));
  EXPECT_EQ(0, memcmp(m.snes->cart->rom, img.data(), img.size()));
}

TEST_F(CartFixture, HeaderScoreOfAPlainLoRomHeader) {
  const std::vector<u8> img = make_rom_image(lorom());
  CartHeader h;
  snes_score_header(img.data(), int(img.size()), 0x7FC0, &h);
  // region, chips, checksum, reset vector, coprocessor, map: 5 + 5 + 8 + 8 + 5 + 5; SEI on a $20 map: 11.
  EXPECT_EQ(h.score, 47);
  // The header's title field is 21 characters wide and padded with spaces, and the padding is kept
  // in h.title.
  EXPECT_STREQ(h.title, "DROVANE TEST         ");
  EXPECT_EQ(h.kind, 1);
  EXPECT_EQ(h.cart_type, 1);
  // This is the RAM code taken at face value (1024 << 0). The same header loads with sram_size 0
  // in the lorom row, so the score's ram_bytes is not the final save-RAM size.
  EXPECT_EQ(h.ram_bytes, 1024u);
  snes_score_header(img.data(), int(img.size()), int(img.size()) - 10, &h);
  EXPECT_EQ(h.score, -50);  // a candidate that does not fit is not examined
}

TEST_F(CartFixture, RefusedImagesSayWhy) {
  bool ok;
  // One byte under the 32 KiB minimum; the smallest row covers the accepted size of exactly
  // 0x8000.
  std::string out = load_output(std::vector<u8>(32767, 0xEA), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Failed to load rom: rom to small (32767 bytes)"), std::string::npos);
  out = load_output(make_rom_image(with(lorom(), 0x21, 0x03, 0)), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("unsupported NEC DSP board (map=21, cartridge type=03)"), std::string::npos);
}

// What the loader would refuse can be asked without loading: the same answer, in the words
// snes_load_error gives after the load, and a file too large is refused by its size alone.
TEST_F(CartFixture, TheRefusalIsTheLoadersOwn) {
  struct Case {
    const char *name;
    std::vector<u8> image;
    const char *refusal;
  } cases[] = {
      {"too small", std::vector<u8>(32767, 0xEA), "the image is smaller than 32 KiB"},
      {"lorom", make_rom_image(lorom()), nullptr},
      {"copier header", make_rom_image([] { RomSpec s = lorom(); s.copier = true; return s; }()), nullptr},
      {"dsp1", make_rom_image(with(lorom(), 0x20, 0x03, 0)), nullptr},
      {"unsupported dsp", make_rom_image(with(lorom(), 0x21, 0x03, 0)), "the image needs an unsupported NEC DSP board"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Asked before the load, on the same bytes the loader then gets. Null means accepted, whereas
    // snes_load_error gives an empty string after a good load. EXPECT_STREQ treats null and "" as
    // different, hence the conversions.
    const char *refusal = snes_image_refusal(c.image.data(), i64(c.image.size()));
    EXPECT_STREQ(refusal ? refusal : "", c.refusal ? c.refusal : "");
    bool ok;
    load_output(c.image, &ok);
    EXPECT_EQ(ok, c.refusal == nullptr);
    EXPECT_STREQ(snes_load_error(), c.refusal ? c.refusal : "");
  }
  EXPECT_STREQ(snes_image_refusal(nullptr, i64(kSnesMaxImageSize) + 1), "the image is larger than 32 MiB");
  // 65536 bytes would be large enough, so this refusal comes from the null pointer and not from
  // the size.
  EXPECT_STREQ(snes_image_refusal(nullptr, 65536), "the image is smaller than 32 KiB") << "no bytes at all";
}

// Memory that cannot be had for the ROM copy or for the save RAM the board carries refuses the
// load and leaves no cartridge: never a half-made one, never one that silently lost its saves.
TEST_F(CartFixture, AllocationFailureRefusesTheLoad) {
  const std::vector<u8> img = make_rom_image(with(lorom(), 0x20, 0x02, 3));  // 8 KiB of save RAM
  for (int successes : {0, 1}) {  // the ROM copy fails; the save RAM fails
    // The argument is how many allocations succeed before one fails: with 0 the ROM copy fails,
    // with 1 the ROM copy succeeds and the save RAM fails. The second case checks that a ROM
    // already allocated does not remain on the cartridge.
    cart_alloc_fail_after_for_tests(successes);
    bool ok;
    load_output(img, &ok);
    // -1 switches the forced failure off, so that it does not reach allocations made outside the
    // load under test.
    cart_alloc_fail_after_for_tests(-1);
    EXPECT_FALSE(ok) << successes;
    EXPECT_STREQ(snes_load_error(), "not enough memory for the cartridge's ROM and save RAM") << successes;
    const Cart *c = g_snes->cart;
    EXPECT_EQ(c->type, kCartUnknown) << successes;
    EXPECT_EQ(c->rom, nullptr) << successes;
    EXPECT_EQ(c->rom_size, 0u) << successes;
    EXPECT_EQ(c->sram, nullptr) << successes;
    EXPECT_EQ(c->sram_size, 0) << successes;
  }
  Cart *c = g_snes->cart;
  // Calls cart_set_sram directly on the emptied cartridge. A failed request must leave a null
  // pointer and a size of 0 together, since a size without memory would send bus accesses through
  // null.
  cart_alloc_fail_after_for_tests(0);
  EXPECT_FALSE(cart_set_sram(c, 2048));
  EXPECT_EQ(c->sram, nullptr);
  EXPECT_EQ(c->sram_size, 0);
  EXPECT_TRUE(cart_set_sram(c, 0));  // none asked for: nothing to fail
  cart_alloc_fail_after_for_tests(-1);
  ASSERT_TRUE(cart_set_sram(c, 2048));
  EXPECT_EQ(c->sram_size, 2048);
  bool ok;
  // The same image loads normally once allocation works again, and its 8192 bytes replace the 2048
  // set by hand above.
  load_output(img, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(g_snes->cart->sram_size, 8192);
}

// A board whose coprocessor cannot be made is refused with the chip named: a game on it would
// find nothing behind its registers and run off the rails.
TEST_F(CartFixture, ACoprocessorThatCannotBeMadeRefusesTheLoad) {
  struct Case {
    const char *board;
    RomSpec spec;
    u8 type;
    const char *error;
  } cases[] = {
      {"superfx", with(lorom(), 0x20, 0x15, 5), kCartSuperFx, "the cartridge's SuperFX coprocessor could not be set up"},
      {"cx4", with(lorom(), 0x20, 0xF3, 0, 0x33, 0x10), kCartCx4, "the cartridge's CX4 coprocessor could not be set up"},
      {"dsp1", with(lorom(), 0x20, 0x03, 1), kCartDsp1, "the cartridge's DSP-1 coprocessor could not be set up"},
      {"dsp1_hirom", with(hirom(), 0x31, 0x05, 1, 0, 0, "SUPER MARIO KART"), kCartDsp1HiRom,
       "the cartridge's DSP-1 coprocessor could not be set up"},
      {"sa1", with(lorom(), 0x23, 0x35, 3), kCartSa1, "the cartridge's SA-1 coprocessor could not be set up"},
      {"sdd1", with(lorom(), 0x32, 0x43, 0, 0x33), kCartSdd1, "the cartridge's S-DD1 coprocessor could not be set up"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.board);
    // Scoped to the loop body so that each replaced entry is put back before the next board. The
    // load after the loop depends on the real DSP-1 create being in place again.
    ScopedPartLinks links;
    // A create that returns null stands for a chip that could not be made. The entry is chosen by
    // board type, so the two DSP-1 boards are replaced separately although they share one message.
    g_coproc_links[k.type].create = [](Cart *) -> void * { return nullptr; };
    bool ok;
    load_output(make_rom_image(k.spec), &ok);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(snes_load_error(), k.error);
    const Cart *c = g_snes->cart;
    EXPECT_EQ(c->type, kCartUnknown);
    EXPECT_EQ(c->rom, nullptr);
    EXPECT_EQ(c->sram, nullptr);
  }
  bool ok;
  load_output(make_rom_image(with(lorom(), 0x20, 0x03, 1)), &ok);  // the real chip loads
  EXPECT_TRUE(ok);
  EXPECT_NE(g_snes->cart->dsp1, nullptr);
  // A successful load must also clear the message left by the refusals before it.
  EXPECT_STREQ(snes_load_error(), "");
}

// An image with no usable header still loads, as LoROM: low scores choose a default and are not a
// reason to refuse. The printed cartType=1 is the same value the plain LoROM header gets in the
// scoring test.
TEST_F(CartFixture, UnscoredImagesFallBackToTheLoRomCandidate) {
  bool ok;
  const std::string out = load_output(std::vector<u8>(0x40000, 0), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(g_snes->cart->type, kCartLoRom);
  EXPECT_NE(out.find("-> cartType=1"), std::string::npos);
}

// Unlike the unsupported DSP board, this one is accepted; the custom_coprocessor row shows it
// loading as LoROM with 1024 bytes of save RAM.
TEST_F(CartFixture, UnmodelledCoprocessorLoadsWithAWarning) {
  bool ok;
  const std::string out = load_output(make_rom_image(with(lorom(), 0x20, 0xF5, 0, 0x33, 0x02)), &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("Unmodelled custom coprocessor ($FFBF sub-type 02)"), std::string::npos);
}

// The pattern is planted twice, and only the first copy may change. Bytes 10 to 13 go from CB F4
// E4 F5 to E4 F5 CB F4, two pairs trading places, so the patch address is 0x20000 + 10 = 0x2000A.
// The second copy must keep its original bytes.
TEST_F(CartFixture, SoundDriverHandshakeIsPatchedOnce) {
  static const u8 pattern[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                                 0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
  std::vector<u8> img = make_rom_image(lorom());
  memcpy(img.data() + 0x20000, pattern, 15);
  memcpy(img.data() + 0x30000, pattern, 15);
  bool ok;
  const std::string out = load_output(img, &ok);
  ASSERT_TRUE(ok);
  const u8 *rom = g_snes->cart->rom;
  const u8 fixed[4] = {0xE4, 0xF5, 0xCB, 0xF4};
  EXPECT_EQ(0, memcmp(rom + 0x2000A, fixed, 4));
  EXPECT_EQ(0, memcmp(rom + 0x3000A, pattern + 10, 4));
  EXPECT_NE(out.find("Patched sound driver upload handshake at ROM 0x02000A"), std::string::npos);
}

TEST_F(CartFixture, RomPointerOfLoRomSaveRamBanks) {
  TestSnes without(make_rom_image(lorom()));
  Cart *c = without.snes->cart;
  // Without save RAM, bank $70 falls through to ROM: 0x70 << 15 is 0x380000, which wraps to offset
  // 0 in a 512 KiB image. With save RAM the same address must give null, because a ROM pointer
  // would hide the saves.
  EXPECT_EQ(cart_rom_pointer(c, 0x70, 0x0000), c->rom + (0x380000 % c->rom_size));
  EXPECT_EQ(cart_rom_pointer(c, 0x00, 0x6000), nullptr);
  TestSnes with_sram(make_rom_image(with(lorom(), 0x20, 0x02, 3)));
  c = with_sram.snes->cart;
  EXPECT_EQ(cart_rom_pointer(c, 0x70, 0x0000), nullptr);
  EXPECT_EQ(cart_rom_pointer(c, 0x00, 0x6000), nullptr);
  EXPECT_EQ(cart_rom_pointer(c, 0x7E, 0x8000), nullptr);
}

// A walk through the running code's bus and the machine-side bus of each board.
enum class Want { Rom, Sram, OpenBus, FirstRomByte, Register };
// One address and the byte expected there. `offset` is ignored for OpenBus and FirstRomByte.
struct Probe {
  u32 address;
  Want want;
  u32 offset;  // ROM or save-RAM offset; for a chip register, the value it reads after reset
};
struct BoardMap {
  const char *name;
  RomSpec spec;
  std::vector<Probe> probes;
  int chipless = -1;  // a coprocessor entry taken out of the links: the board without its chip
};

class BoardMapping : public testing::TestWithParam<BoardMap> {
 protected:
  void TearDown() override { test_machine_teardown(); }
};

TEST_P(BoardMapping, AddressesReachTheRightBytes) {
  const BoardMap &b = GetParam();
  ScopedPartLinks links;
  // Has to happen before the machine is built, because the links are consulted during loading. An
  // emptied entry still lets the board load, unlike a create that returns null.
  if (b.chipless >= 0) g_coproc_links[b.chipless] = CoprocLink{};
  TestSnes m(make_rom_image(b.spec));
  ASSERT_TRUE(m.snes);
  Cart *c = m.snes->cart;
  // Gives neighbouring bytes different values (5, 18, 31 and so on), so a wrong save-RAM offset
  // shows up as a wrong byte.
  for (u32 i = 0; i < u32(c->sram_size); i++) c->sram[i] = u8(i * 13 + 5);
  // The probes share one machine and run in order, so a chip's state carries over: the dsp1 row
  // expects $10 at $80:7000 because $00:6000 was read just before it.
  for (const Probe &p : b.probes) {
    SCOPED_TRACE(testing::Message() << b.name << " $" << std::hex << p.address);
    // Set again for each probe, since the previous read left its own byte on the bus.
    g_cpu.mdr = 0xA5;
    const u8 got = bus_read8(&g_cpu, u8(p.address >> 16), u16(p.address));
    u8 want = 0;
    switch (p.want) {
      case Want::Rom: want = c->rom[p.offset]; break;
      case Want::Sram: want = c->sram[p.offset]; break;
      case Want::OpenBus: want = 0xA5; break;
      case Want::FirstRomByte: want = c->rom[0]; break;
      case Want::Register: want = u8(p.offset); break;
    }
    EXPECT_EQ(got, want);
    // Only memory is read a second time through the other bus. Reading a chip register can change
    // it, so a repeat need not give the same value.
    if (p.want == Want::Rom || p.want == Want::Sram) {
      EXPECT_EQ(snes_read(m.snes, p.address), want) << "machine-side bus";
    }
  }
}

RomSpec lorom_sram() { return with(lorom(), 0x20, 0x02, 3); }

// LoROM packs 32 KiB per bank: $0F:9234 is 0x0F * 0x8000 + 0x1234 = 0x79234. HiROM maps whole 64
// KiB banks, so $D0:0000 is 0x100000 and wraps to 0 in a 1 MiB image. Save RAM repeats every 8
// KiB, which puts $70:2001 at offset 1. The superfx row runs without its chip, so $3000 must read
// as open bus.
INSTANTIATE_TEST_SUITE_P(
    Boards, BoardMapping,
    testing::Values(
        BoardMap{"lorom", lorom_sram(),
                 {{0x008000, Want::Rom, 0}, {0x00FFFF, Want::Rom, 0x7FFF}, {0x018000, Want::Rom, 0x8000},
                  {0x808000, Want::Rom, 0}, {0x0F9234, Want::Rom, 0x79234}, {0x400000, Want::Rom, 0},
                  {0xC08000, Want::Rom, 0}, {0x700000, Want::Sram, 0}, {0x702001, Want::Sram, 1},
                  {0x7D1234, Want::Sram, 0x1234}, {0xF01234, Want::Sram, 0x1234}, {0xFF0042, Want::Sram, 0x42},
                  {0x006000, Want::OpenBus, 0}, {0x807FFF, Want::OpenBus, 0}}},
        BoardMap{"hirom", with(hirom(), 0x21, 0x02, 3),
                 {{0xC00000, Want::Rom, 0}, {0xC0FFFF, Want::Rom, 0xFFFF}, {0x401234, Want::Rom, 0x1234},
                  {0x008000, Want::Rom, 0x8000}, {0x018000, Want::Rom, 0x18000}, {0x808000, Want::Rom, 0x8000},
                  {0xD00000, Want::Rom, 0}, {0x206000, Want::Sram, 0}, {0x007FFF, Want::Sram, 0x1FFF},
                  {0x016000, Want::Sram, 0x0000}}},
        BoardMap{"hirom_no_sram", hirom(), {{0x006000, Want::FirstRomByte, 0}, {0x3F7000, Want::FirstRomByte, 0}}},
        BoardMap{"superfx", with(lorom(), 0x20, 0x15, 5),
                 {{0x008000, Want::Rom, 0}, {0x400000, Want::Rom, 0}, {0x411234, Want::Rom, 0x11234},
                  {0x700000, Want::Sram, 0}, {0x710010, Want::Sram, 0x10}, {0x006010, Want::Sram, 0x10},
                  {0x003000, Want::OpenBus, 0}},
                 kCartSuperFx},
        BoardMap{"cx4", with(lorom(), 0x20, 0xF3, 0, 0x33, 0x10),
                 {{0x008000, Want::Rom, 0}, {0x00FFC0, Want::Rom, 0x7FC0}, {0x006000, Want::Register, 0},
                  {0x407000, Want::Rom, 0x7000 % 0x8000 + (0x40 << 15) % 0x80000}}},
        BoardMap{"dsp1", with(lorom(), 0x20, 0x03, 1),
                 {{0x008000, Want::Rom, 0}, {0x006000, Want::Register, 0}, {0x807000, Want::Register, 0x10},  // DRS after one DR byte
                  {0x206000, Want::Sram, 0}, {0x3F67FF, Want::Sram, 0x7FF}, {0x308000, Want::Rom, (0x30 << 15) % 0x80000}}},
        BoardMap{"dsp1_hirom", with(hirom(), 0x31, 0x05, 1, 0, 0, "SUPER MARIO KART"),
                 {{0xC01234, Want::Rom, 0x1234}, {0x008000, Want::Rom, 0x8000}, {0x006000, Want::Register, 0},
                  {0x206001, Want::Sram, 1}}},
        BoardMap{"sa1", with(lorom(), 0x23, 0x35, 3),
                 {{0x008000, Want::Rom, 0}, {0xC01234, Want::Rom, 0x1234}, {0x400010, Want::Sram, 0x10},
                  {0x006002, Want::Sram, 2}, {0x002200, Want::OpenBus, 0}}},
        BoardMap{"sdd1", with(lorom(), 0x32, 0x43, 0, 0x33),
                 {{0x008000, Want::Rom, 0}, {0xC01234, Want::Rom, 0x1234}, {0x004800, Want::Register, 0},
                  {0x018000, Want::Rom, 0x8000}}}),
    [](const testing::TestParamInfo<BoardMap> &i) { return std::string(i.param.name); });

// Attached coprocessors get their windows; the cartridge layer catches them up first.
struct FakeChip {
  u64 ran_to = 0;
  u32 reads = 0, writes = 0;
  u8 last_written = 0;
};
// Global because the link entries are plain function pointers: their lambdas cannot capture, and
// create needs an object to hand out.
FakeChip g_fake_chip;

TEST_F(CartFixture, AttachedCoprocessorAnswersItsWindowAfterCatchingUp) {
  ScopedPartLinks links;
  g_fake_chip = FakeChip{};
  CoprocLink &l = g_coproc_links[kCartDsp1];
  l = CoprocLink{};  // only the fake's own entries
  l.create = [](Cart *) -> void * { return &g_fake_chip; };
  l.run_until = [](void *chip, u64 t) { static_cast<FakeChip *>(chip)->ran_to = t; };
  l.read = [](void *chip, u8, u16 address, u8) -> u8 {
    static_cast<FakeChip *>(chip)->reads++;
    return (address & 0x1000) ? 0x80 : 0x42;  // SR : DR
  };
  l.write = [](void *chip, u8, u16, u8 v) {
    static_cast<FakeChip *>(chip)->writes++;
    static_cast<FakeChip *>(chip)->last_written = v;
  };
  // Built after the entries are filled, because loading calls create and keeps the pointer it
  // returns.
  TestSnes m(make_rom_image(with(lorom(), 0x20, 0x03, 0)));
  ASSERT_EQ(m.snes->cart->dsp1, &g_fake_chip);
  // The chip is caught up to the start of the current instruction, so ran_to must come out as
  // exactly this value.
  g_cpu.op_start_cycles = 1234;
  EXPECT_EQ(bus_read8(&g_cpu, 0x00, 0x6000), 0x42);
  EXPECT_EQ(bus_read8(&g_cpu, 0x80, 0x7000), 0x80);
  EXPECT_EQ(g_fake_chip.ran_to, 1234u);
  bus_write8(&g_cpu, 0x00, 0x6000, 0x99);
  EXPECT_EQ(g_fake_chip.last_written, 0x99);
  // The low byte comes from $6FFF (0x42) and the high byte from $7000 (0x80), so a pair crossing
  // from one register to the other is two chip reads. With the two single reads above, that makes
  // four.
  EXPECT_EQ(bus_read16(&g_cpu, 0x00, 0x6FFF), 0x8042);  // both bytes inside the window
  EXPECT_EQ(g_fake_chip.reads, 4u);
}

}  // namespace
