// The model as a tree of term records (ModelTerm), all taken from one fixed pool (TermPool) whose
// last twenty records are the preset symbol items, and the symbol roles and subscript letters of
// each family (setsubscripts).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/model/mdmheader.h"
#include "wveq/model/measure.h"

namespace wveq {

constexpr int kPoolSize = 2500;
constexpr int kPresetFirst = 2480;
constexpr int kSubEquations = 20;
inline constexpr const char* kMsgTooBig = "Wveq cannot handle a model this big";

struct ModelTerm {
  ModelTerm* prev = nullptr;
  ModelTerm* next = nullptr;
  std::array<ModelTerm*, kSubEquations> sub{};
  int inuse = 0;
  int varcode = 0;
  int plus = 0;
  int centering = 0;
  int thold = 0;
  int indicator = 0;
  int random = 0;
  int interaction = 0;
  int colindex = 0;
  int level = 0;
  int symbol = 0;
  const char* text = nullptr;
  const char* coltext = nullptr;
  int textlen = 0;
  Rect rect;
  Rect plusrect;
  std::vector<unsigned char> explore;  // empty: none
  FontRole font = fontnone;
};

// The preset symbol items (pool slots).
enum PresetSlot : int {
  symphi = 2480,
  symd,
  sympsi,
  symv,
  symb,
  symepsilon,
  symstar,
  symc2,
  symc1,
  symc,
  symdelta,
  syme,
  sympi,
  symlparen,
  symrparen,
  symu,
  symr,
  symplus,
  symgamma,
  symbeta,
};

struct SymbolRoles {
  std::array<int, 4> coefsym{};
  std::array<int, 4> errsym{};
  std::string levsubs;
};
extern SymbolRoles roles;

// The pool and the model tree with its current position.
struct ModelTree {
  std::vector<ModelTerm> pool;  // kPoolSize records once made
  ModelTerm* modelroot = nullptr;
  ModelTerm* curterm = nullptr;
  ModelTerm* cureq2 = nullptr;
  ModelTerm* cureq3 = nullptr;
  ModelTerm* cureq4 = nullptr;
  ModelTerm* prevterm = nullptr;
  ModelTerm* preveq2 = nullptr;
  ModelTerm* preveq3 = nullptr;
  ModelTerm* preveq4 = nullptr;
  ModelTerm& preset(int slot) { return pool[static_cast<size_t>(slot)]; }
};
extern ModelTree tree;

// A new pool (the previous tree is thrown away) with the preset items measured by m.
void inittermpool(const TextMeasurer& m);
// A free record, or null after the message kMsgTooBig.
ModelTerm* newterm();
// Returns a record to the pool (indicator, interaction, colindex, coltext and explore are kept).
void clearterm(ModelTerm* t);
// head becomes the intercept head of a new equation under a level-1 term, closed by its
// random-effect record(s), with the next tier below when the family has one.
void addterm(ModelTerm* head, int random);
void addl2term(ModelTerm* head, int random);
void addl3term(ModelTerm* head, int random);
void freechain1(ModelTerm* t);
void freechain2(ModelTerm* t);
void freechain3(ModelTerm* t);
void copycategoryterms();
void freecategoryterms();
// Symbol roles and subscript letters of the current ModelType and MdmType.
void setsubscripts();

// How many pool records are in use, the preset items not counted.
int termsinuse();

}  // namespace wveq
