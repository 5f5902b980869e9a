#include "TransportsEx/Engine/CompressionAlgorithm.h"

namespace Transports {

Base::SmartPtr<CCompressionAlgorithmFactory> CCompressionAlgorithmFactory::s_AlgorithmFactory;

}  // namespace Transports
