// VEQ3's residual files: RESFIL1 (one record per level-1 record of the analysis), RESFIL2 (one per
// level-2 unit with records) and RESFIL3 (one per level-3 unit), in free format or for SYSTAT,
// SAS, SPSS or Stata, with the variables the user chose for each file.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "veq3/results/unitcalc3.h"

namespace veq3 {

// Residual-file kinds (the raw-data type codes of the packages).
inline constexpr int kResFree = 2;
inline constexpr int kResSystat = 3;
inline constexpr int kResSas = 5;
inline constexpr int kResSpss = 6;
inline constexpr int kResStata = 8;

// What the files describe of the model (names trimmed: no leading blanks, cut at the first blank).
struct ResidModel3 {
  int kind = kResFree;
  int numericids = 1;
  int ncat = 0;                  // C of a multinomial or ordinal run, else 0
  int multinomial = 0;
  std::vector<std::string> catnames;  // multinomial: the label of category number c at c - 1
  struct Pi {                    // a random level-1 coefficient (order of tau(pi))
    std::string name;
    int cat = 0;                 // category number (multinomial)
    int l1index = 0;             // its level-1 index (0 the intercept)
  };
  std::vector<Pi> pis;
  struct Beta {                  // a random level-2 coefficient B_pq (order of tau(beta))
    int p = 0, q = 0, cat = 0;
  };
  std::vector<Beta> betas;
  struct Coef1 {                 // a level-1 coefficient of the model (L of them)
    std::string name;
    int cat = 0;                 // category number from 1 (multinomial)
    int col = 0;                 // 0 the intercept, else the 1-based level-1 column of its values
    int fixed = 0;               // 1: no random effect at level 2
  };
  std::vector<Coef1> coefs1;
  struct Coef2 {                 // a level-2 coefficient B_pq (F3 of them)
    int p = 0, q = 0, cat = 0;
    int fixed = 0;               // 1: no random effect at level 3
  };
  std::vector<Coef2> coefs2;
  std::vector<veq::VarName13> names[3];  // name lists of levels 1..3 (slot 0 the intercept)
  // Chosen variables: groups[f] for RESFIL(f+1), one group per contributing level in order
  // (RESFIL1: levels 1, 2, 3; RESFIL2: levels 2, 3; RESFIL3: level 3); index k names slot k.
  std::vector<std::vector<int>> groups[3];
  int outcomecol = 1;            // 1-based level-1 column of the outcome
  double sigma2 = 1.0;
  std::vector<double> gamma;
};

// The three files: requested flags and names (empty: the kind's default).
struct ResidFiles3 {
  int on[3] = {0, 0, 0};
  std::string name[3];
};

// The default names of the kind for the files whose name is still empty.
void setresfilnames(int kind, ResidFiles3& files);

// The column names of the file of level (1..3) as the kind writes them (before the clash rule).
std::vector<std::string> residcolumns(const ResidModel3& m, int level);

// Writes every requested file from the units in MDM order (level-1 values from each level-2
// unit's l1records, l1cat and l1chosen). Column names that coincide are made unique with a note
// on the console.
void writeresidfiles3(const ResidModel3& m, const ResidFiles3& files, const std::vector<Level3UnitData>& units);

// The fitted value of every level-1 record in analysis order (ordinary runs; for the graph file).
std::vector<double> l1fitted3(const ResidModel3& m, const std::vector<Level3UnitData>& units);

// Reads one level-2 block of the analysis data file: record count, count x n1 values, level-3
// and level-2 IDs (8 bytes numeric, 13 text), n2 level-2 values. 0 at the end of the file; an
// unreadable record count within the file prints "uhoh" and ends the run with code 4.
int readanalysisunit(FILE* fp, int n1, int n2, int numericids, Level2UnitData& j);

}  // namespace veq3
